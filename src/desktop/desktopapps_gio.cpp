// GIO first: its headers use names that Qt's keywords would otherwise shadow.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "desktop/desktopapps.h"

#include "platform/regularfile.h"
#include "platform/sharedlibrary.h"

#include <QFile>
#include <QSet>
#include <memory>

namespace bildreigen::desktop {

namespace {

// GIO is loaded the first time a program list is asked for: it and the libraries it brings
// (GObject, libmount, libselinux, …) are a megabyte of resident memory a session without
// "open with" never needs. The calls below go through this table; the names are GIO's own.
#define BILDREIGEN_GIO_FUNCTIONS(X)                                                                                    \
    X(g_free)                                                                                                          \
    X(g_error_free)                                                                                                    \
    X(g_list_free_full)                                                                                                \
    X(g_object_unref)                                                                                                  \
    X(g_file_new_for_path)                                                                                             \
    X(g_file_query_info)                                                                                               \
    X(g_file_info_get_content_type)                                                                                    \
    X(g_content_type_guess)                                                                                            \
    X(g_icon_to_string)                                                                                                \
    X(g_app_info_get_id)                                                                                               \
    X(g_app_info_get_name)                                                                                             \
    X(g_app_info_get_icon)                                                                                             \
    X(g_app_info_should_show)                                                                                          \
    X(g_app_info_get_default_for_type)                                                                                 \
    X(g_app_info_get_recommended_for_type)                                                                             \
    X(g_app_info_get_fallback_for_type)                                                                                \
    X(g_app_info_launch)                                                                                               \
    X(g_app_info_set_as_last_used_for_type)                                                                            \
    X(g_desktop_app_info_new)

// Each name in the list becomes a pointer with the type GIO's header declares: X(g_free) expands
// to `decltype(&::g_free) g_free = nullptr;`. A call through the table is thus type-checked, while
// decltype, being unevaluated, creates no link-time need for the library.
struct Gio {
#define BILDREIGEN_GIO_MEMBER(name) decltype(&::name) name = nullptr;
    BILDREIGEN_GIO_FUNCTIONS(BILDREIGEN_GIO_MEMBER)
#undef BILDREIGEN_GIO_MEMBER
};

// GIO's functions, or null when the library is not installed (then no program is offered).
const Gio* gio() {
    // Runs once, on the first call, even when threads race for it. A failed load is remembered
    // too: later calls return null without trying again.
    static const std::unique_ptr<const Gio> loaded = []() -> std::unique_ptr<const Gio> {
        void* lib = library::open("libgio-2.0.so.0");
        auto api = std::make_unique<Gio>();
        bool complete = lib != nullptr;
// `#name` turns the name into the symbol string to look up. Because && stops at the first false, a
// missing library or symbol skips all remaining binds, and a null `lib` never reaches bind().
#define BILDREIGEN_GIO_BIND(name) complete = complete && library::bind(lib, #name, api->name);
        BILDREIGEN_GIO_FUNCTIONS(BILDREIGEN_GIO_BIND)
#undef BILDREIGEN_GIO_BIND
        return complete ? std::move(api) : nullptr;
    }();
    return loaded.get();
}

// An application object seen through its GAppInfo interface (GIO's G_APP_INFO cast, unchecked:
// GIO itself hands these out as such).
GAppInfo* asAppInfo(gpointer object) {
    return static_cast<GAppInfo*>(object);
}

// unique_ptr calls its deleter only for a non-null pointer, and such a pointer can only have come
// through the table, so gio() is not null here.
struct GObjectUnref {
    void operator()(gpointer object) const { gio()->g_object_unref(object); }
};
// Takes over one reference. Use it only for results the caller owns; wrapping a borrowed pointer,
// such as the icon in describe(), would drop a reference too many.
template <typename T> using GPtr = std::unique_ptr<T, GObjectUnref>;

// Frees the list nodes and drops one reference on each element, so the elements must be owned
// along with the list.
struct GListFree {
    void operator()(GList* list) const { gio()->g_list_free_full(list, gio()->g_object_unref); }
};
using AppList = std::unique_ptr<GList, GListFree>;

QString contentTypeOf(const Gio& g, const QString& path) {
    const QByteArray local = files::encodeName(path);
    GPtr<GFile> file(g.g_file_new_for_path(local.constData()));
    GPtr<GFileInfo> info(g.g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE,
                                             nullptr, nullptr));
    // The string belongs to `info`, so it is copied into the QString before `info` is released on
    // return.
    if (info && g.g_file_info_get_content_type(info.get()))
        return QString::fromUtf8(g.g_file_info_get_content_type(info.get()));
    // The file may be gone; its name still tells the type.
    gboolean uncertain = FALSE;
    // With no data passed, the guess rests on the name alone. The result is a new string, which
    // must be freed after the conversion.
    gchar* guessed = g.g_content_type_guess(local.constData(), nullptr, 0, &uncertain);
    const QString type = QString::fromUtf8(guessed);
    g.g_free(guessed);
    return type;
}

// `app` is only borrowed: all its strings are copied, so the entry outlives it. The caller has
// already checked that the id is not null.
Application describe(const Gio& g, GAppInfo* app, bool isDefault) {
    Application entry;
    entry.id = QString::fromUtf8(g.g_app_info_get_id(app));
    entry.name = QString::fromUtf8(g.g_app_info_get_name(app));
    // The icon stays owned by `app` and is not released here, unlike its text form. Without an
    // icon, `entry.icon` stays empty.
    if (GIcon* icon = g.g_app_info_get_icon(app)) {
        gchar* text = g.g_icon_to_string(icon);
        entry.icon = QString::fromUtf8(text);
        g.g_free(text);
    }
    entry.isDefault = isDefault;
    return entry;
}

} // namespace

QList<Application> applicationsFor(const QString& path) {
    const Gio* api = gio();
    if (!api)
        return {};
    const Gio& g = *api;
    // Held in a variable because the three queries below use its bytes.
    const QByteArray type = contentTypeOf(g, path).toUtf8();
    QList<Application> found;
    QSet<QString> seen;
    // Null stands for a type without a default program, so it is tested before anything is asked
    // of `app`. A program without an id is dropped, since launch() could not find it again.
    const auto add = [&](GAppInfo* app, bool isDefault) {
        if (!app || !g.g_app_info_get_id(app) || !g.g_app_info_should_show(app))
            return;
        Application entry = describe(g, app, isDefault);
        // The first occurrence wins. With default A, recommended A and B, and others B and C, the
        // result is A, B, C, and A keeps its default mark.
        if (seen.contains(entry.id))
            return;
        // Must come before the move below, which may leave `entry.id` empty.
        seen.insert(entry.id);
        found.append(std::move(entry));
    };

    // FALSE also admits programs that take only file paths, not URIs.
    GPtr<GAppInfo> preferred(g.g_app_info_get_default_for_type(type.constData(), FALSE));
    add(preferred.get(), true);
    // Owns the programs until the function returns; add() only borrows them. An empty list is a
    // null pointer, so the loop does not run.
    const AppList recommended(g.g_app_info_get_recommended_for_type(type.constData()));
    for (GList* item = recommended.get(); item; item = item->next)
        add(asAppInfo(item->data), false);
    const AppList others(g.g_app_info_get_fallback_for_type(type.constData()));
    for (GList* item = others.get(); item; item = item->next)
        add(asAppInfo(item->data), false);
    return found;
}

bool launch(const QString& id, const QString& path) {
    const Gio* api = gio();
    if (!api)
        return false;
    const Gio& g = *api;
    // Looks the program up afresh by its desktop id; null means that it is no longer installed or
    // cannot be loaded.
    GPtr<GDesktopAppInfo> app(g.g_desktop_app_info_new(id.toUtf8().constData()));
    if (!app)
        return false;
    // The path goes to the program as one argument (or as a URI): no shell ever splits it.
    GPtr<GFile> file(g.g_file_new_for_path(files::encodeName(path).constData()));
    // A one-element list on the stack, with `file` still owning the object. It must not go into an
    // AppList, which would free a node that was never allocated.
    GList files{file.get(), nullptr, nullptr};
    GError* error = nullptr;
    // True means the program was started, not that it managed to open the file. The error's text
    // is dropped; only its memory needs care.
    const bool started = g.g_app_info_launch(asAppInfo(app.get()), &files, nullptr, &error);
    if (error)
        g.g_error_free(error);
    if (started) {
        const QByteArray type = contentTypeOf(g, path).toUtf8();
        // Recorded only after a successful start, this moves the program forward in later
        // recommended lists. A failure here is ignored and does not change the result.
        g.g_app_info_set_as_last_used_for_type(asAppInfo(app.get()), type.constData(), nullptr);
    }
    return started;
}

} // namespace bildreigen::desktop
