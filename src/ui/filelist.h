#pragma once

#include <QListView>
#include <QStringList>

class QStringListModel;

namespace bildreigen {

// The file list: single selection, uniform rows, no editing. It shows names that another object
// owns and changes (showNames()); it never changes them itself. The user can change the selection
// but never clear it (a click beside the names changes nothing). Selecting from code, and the
// changes the names' owner makes, are silent; userSelectionChanged() tells of a change of selection
// by the user (mouse or keyboard), while selectionMoved() tells of every change of the selected
// position, whoever made it. Only the left button selects; every press is reported with
// mousePressed().
class FileList : public QListView {
    Q_OBJECT

public:
    explicit FileList(QWidget* parent = nullptr);

    int count() const;
    // The selected position, -1 when nothing is selected.
    int itemIndex() const;
    // Selects `index` (-1 clears the selection) without reporting it as the user's choice.
    void setItemIndex(int index);

    // Shows `names`, which must outlive the list (or be shown no longer): rows its owner adds,
    // removes or replaces move or clear the selection without a report of the user's choice.
    void showNames(QStringListModel* names);

    // The entry at `index`; throws Error for a position outside the list.
    QString entry(int index) const;
    QStringList entries() const;

signals:
    void userSelectionChanged();
    // The selected position is `index` now (-1: nothing selected).
    void selectionMoved(int index);
    void mousePressed(Qt::MouseButton button);
    void listDoubleClicked();

protected:
    bool event(QEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    class CodeChange;

    QStringListModel* m_model = nullptr;
    int m_codeChanges = 0;
};

} // namespace bildreigen
