// GIO first: its headers use names that Qt's keywords would otherwise shadow.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/desktopapps.h"

#include "platform/regularfile.h"

#include <QFile>
#include <QSet>
#include <memory>

namespace bildreigen::desktop {

namespace {

// A null unique_ptr never runs its deleter, so GIO calls that return null on failure can be
// wrapped directly.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using GPtr = std::unique_ptr<T, GObjectUnref>;

// GIO hands these lists over whole, so the cells and the reference held on each element are
// released together. An empty list is a null pointer and never gets here.
struct GListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using AppList = std::unique_ptr<GList, GListFree>;

QString contentTypeOf(const QString& path) {
    const QByteArray local = files::encodeName(path);
    GPtr<GFile> file(g_file_new_for_path(local.constData()));
    GPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE,
                                           nullptr, nullptr));
    if (info && g_file_info_get_content_type(info.get()))
        return QString::fromUtf8(g_file_info_get_content_type(info.get()));
    // The file may be gone; its name still tells the type.
    gboolean uncertain = FALSE;
    // With no data given, the guess rests on the name alone, and the string returned is ours to
    // free.
    gchar* guessed = g_content_type_guess(local.constData(), nullptr, 0, &uncertain);
    const QString type = QString::fromUtf8(guessed);
    g_free(guessed);
    return type;
}

Application describe(GAppInfo* app, bool isDefault) {
    Application entry;
    entry.id = QString::fromUtf8(g_app_info_get_id(app));
    entry.name = QString::fromUtf8(g_app_info_get_name(app));
    // The icon is borrowed from `app` and must not be unreferenced; only its text is ours. An icon
    // that has no text form gives null, which leaves the entry's icon empty.
    if (GIcon* icon = g_app_info_get_icon(app)) {
        gchar* text = g_icon_to_string(icon);
        entry.icon = QString::fromUtf8(text);
        g_free(text);
    }
    entry.isDefault = isDefault;
    return entry;
}

} // namespace

QList<Application> applicationsFor(const QString& path) {
    const QByteArray type = contentTypeOf(path).toUtf8();
    QList<Application> found;
    QSet<QString> seen;
    // The first mention of an id wins. With a.desktop as default and a.desktop, b.desktop
    // recommended, the result is a (default), then b, so the default has to be added before the
    // lists. An entry without an id is dropped because launch() could not find it again.
    const auto add = [&](GAppInfo* app, bool isDefault) {
        if (!app || !g_app_info_get_id(app) || !g_app_info_should_show(app))
            return;
        Application entry = describe(app, isDefault);
        if (seen.contains(entry.id))
            return;
        seen.insert(entry.id);
        found.append(std::move(entry));
    };

    // FALSE also accepts programs that take only file paths, not URIs. Without a default this is
    // null, which add() skips.
    GPtr<GAppInfo> preferred(g_app_info_get_default_for_type(type.constData(), FALSE));
    add(preferred.get(), true);
    const AppList recommended(g_app_info_get_recommended_for_type(type.constData()));
    for (GList* item = recommended.get(); item; item = item->next)
        add(G_APP_INFO(item->data), false);
    const AppList others(g_app_info_get_fallback_for_type(type.constData()));
    for (GList* item = others.get(); item; item = item->next)
        add(G_APP_INFO(item->data), false);
    return found;
}

bool launch(const QString& id, const QString& path) {
    GPtr<GDesktopAppInfo> app(g_desktop_app_info_new(id.toUtf8().constData()));
    if (!app)
        return false;
    // The path goes to the program as one argument (or as a URI): no shell ever splits it.
    GPtr<GFile> file(g_file_new_for_path(files::encodeName(path).constData()));
    // A one-element list on the stack: it is only read during the launch, so nothing frees it, and
    // `file` must stay alive until the call returns.
    GList files{file.get(), nullptr, nullptr};
    GError* error = nullptr;
    const bool started = g_app_info_launch(G_APP_INFO(app.get()), &files, nullptr, &error);
    if (error)
        g_error_free(error);
    // Moves the program to the front of the type's recommended list for later applicationsFor()
    // calls, without making it the default. A failure here does not change the result, as the
    // program is already running.
    if (started) {
        const QByteArray type = contentTypeOf(path).toUtf8();
        g_app_info_set_as_last_used_for_type(G_APP_INFO(app.get()), type.constData(), nullptr);
    }
    return started;
}

} // namespace bildreigen::desktop
