#include "ui/filelist.h"

#include "core/errors.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStringListModel>

namespace bildreigen {

namespace {
constexpr int kFocusWidth = 1; // besides the frame's own width
} // namespace

// Marks selection changes made by the program, so they are not reported as the user's.
class FileList::CodeChange {
public:
    explicit CodeChange(FileList& list) : m_list(list) { ++m_list.m_codeChanges; }
    ~CodeChange() { --m_list.m_codeChanges; }
    CodeChange(const CodeChange&) = delete;
    CodeChange& operator=(const CodeChange&) = delete;

private:
    FileList& m_list;
};

FileList::FileList(QWidget* parent) : QListView(parent) {
    showNames(new QStringListModel(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    setLayoutMode(QListView::SinglePass);
    viewport()->setCursor(Qt::PointingHandCursor);
    // Room between the frame and the names for the focus indication.
    setViewportMargins(kFocusWidth, kFocusWidth, kFocusWidth, kFocusWidth);
}

bool FileList::event(QEvent* event) {
    const bool handled = QListView::event(event);
    switch (event->type()) {
    case QEvent::Paint:
        // The keyboard's place is plain to see: the list's edge in the highlight colour while it
        // has the focus.
        if (hasFocus()) {
            QPainter painter(this);
            const int w = frameWidth() + kFocusWidth;
            QPen pen(palette().color(QPalette::Active, QPalette::Highlight), w);
            pen.setJoinStyle(Qt::MiterJoin);
            painter.setPen(pen);
            painter.drawRect(QRectF(rect()).adjusted(w / 2.0, w / 2.0, -w / 2.0, -w / 2.0));
        }
        break;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        update();
        break;
    default:
        break;
    }
    return handled;
}

int FileList::count() const {
    return m_model->rowCount();
}

int FileList::itemIndex() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void FileList::setItemIndex(int index) {
    const CodeChange change(*this);
    if (index < 0 || index >= count()) {
        selectionModel()->clear();
        return;
    }
    const QModelIndex modelIndex = m_model->index(index);
    selectionModel()->setCurrentIndex(modelIndex, QItemSelectionModel::ClearAndSelect);
    scrollTo(modelIndex);
}

QString FileList::entry(int index) const {
    if (index < 0 || index >= count())
        throw Error(QStringLiteral("Listenindex (%1) außerhalb des gültigen Bereichs").arg(index));
    return m_model->index(index).data().toString();
}

QStringList FileList::entries() const {
    return m_model->stringList();
}

void FileList::showNames(QStringListModel* names) {
    if (names == m_model)
        return;
    const CodeChange change(*this);
    if (m_model)
        m_model->disconnect(this);
    m_model = names;
    // The view and its selection model answer a change of the rows by moving or clearing the
    // selection, which is not the user's choice: the change is marked from before their answers
    // (connected before the model is set, these run first) until after them (connected after).
    const auto enter = [this] { ++m_codeChanges; };
    const auto leave = [this] {
        --m_codeChanges;
        emit selectionMoved(itemIndex()); // a row removed above the selection moves it silently
    };
    connect(names, &QAbstractItemModel::modelAboutToBeReset, this, enter);
    connect(names, &QAbstractItemModel::rowsAboutToBeRemoved, this, enter);
    connect(names, &QAbstractItemModel::rowsAboutToBeInserted, this, enter);
    QItemSelectionModel* old = selectionModel();
    setModel(names);
    if (old)
        old->deleteLater();
    connect(names, &QAbstractItemModel::modelReset, this, leave);
    connect(names, &QAbstractItemModel::rowsRemoved, this, leave);
    connect(names, &QAbstractItemModel::rowsInserted, this, leave);
    emit selectionMoved(itemIndex());
}

void FileList::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QListView::selectionChanged(selected, deselected);
    emit selectionMoved(itemIndex());
    if (m_codeChanges == 0)
        emit userSelectionChanged();
}

QItemSelectionModel::SelectionFlags FileList::selectionCommand(const QModelIndex& index, const QEvent* event) const {
    // The user picks entries; only the program clears the selection. A click beside the names, or
    // a Ctrl+click (Ctrl+Space) on the selected entry, leaves the selection as it is.
    if (!index.isValid())
        return QItemSelectionModel::NoUpdate;
    const QItemSelectionModel::SelectionFlags flags = QListView::selectionCommand(index, event);
    if (flags.testAnyFlags(QItemSelectionModel::Deselect | QItemSelectionModel::Toggle))
        return selectionModel()->isSelected(index) ? QItemSelectionModel::NoUpdate
                                                   : QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    return flags;
}

void FileList::keyPressEvent(QKeyEvent* event) {
    QListView::keyPressEvent(event);
    // The list's own keys are the list's, also where they cannot move the selection further (Down
    // on the last entry): passed on, they would scroll the window where its layout scrolls.
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        event->accept();
        break;
    default:
        break;
    }
}

void FileList::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        QListView::mousePressEvent(event);
    else
        event->accept();
    emit mousePressed(event->button());
}

void FileList::mouseMoveEvent(QMouseEvent* event) {
    // Dragging with another button held must not select either.
    if (event->buttons() == Qt::NoButton || event->buttons().testFlag(Qt::LeftButton))
        QListView::mouseMoveEvent(event);
}

void FileList::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        QListView::mouseReleaseEvent(event);
    else
        event->accept();
}

void FileList::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    QListView::mouseDoubleClickEvent(event);
    emit listDoubleClicked();
}

} // namespace bildreigen
