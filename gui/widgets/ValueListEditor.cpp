/*
 * Runs an editable table of two columns in which Clear() and Ctrl+Delete put back a blank row when
 * none is left. Typed characters meet the filter twice: keyPressEvent() stops a refused key before
 * it opens an editor, and the delegate removes refused characters inside an open one. When another
 * row becomes current its texts are saved, and Escape writes them back. The reading methods go
 * through Key() and Value(), which treat a cell without an item as empty text.
 */
#include "gui/widgets/ValueListEditor.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyledItemDelegate>

namespace tellar {

namespace {

// The cell editor drops the characters the table's filter refuses.
class FilteringDelegate : public QStyledItemDelegate {
public:
    explicit FilteringDelegate(ValueListEditor* table) : QStyledItemDelegate(table), table_(table) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            ValueListEditor* table = table_;
            QObject::connect(line, &QLineEdit::textEdited, line, [line, table](const QString& text) {
                QString kept;
                for (QChar c : text)
                    if (table->AcceptsChar(c)) kept += c;
                if (kept != text) {
                    // The cursor's place is worked out before setText() moves it, less the
                    // characters dropped. If ":" is refused and typed between "a" and "b", the
                    // cursor goes from 2 back to 1. setText() does not emit textEdited, so the
                    // handler does not run again.
                    const int position = line->cursorPosition() - int(text.size() - kept.size());
                    line->setText(kept);
                    line->setCursorPosition(qMax(0, position));
                }
            });
        }
        return editor;
    }

private:
    ValueListEditor* table_;
};

}  // namespace

ValueListEditor::ValueListEditor(QWidget* owner, const QString& name, const QString& keyTitle,
                                 const QString& valueTitle)
    : QTableWidget(0, 2, owner) {
    setObjectName(name);
    setHorizontalHeaderLabels({keyTitle, valueTitle});
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setSectionResizeMode(0, QHeaderView::Interactive);
    setColumnWidth(0, 150);
    verticalHeader()->setVisible(false);
    verticalHeader()->setDefaultSectionSize(22);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                   QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    setItemDelegate(new FilteringDelegate(this));
    EnsureOneRow();
    // Moving between the two cells of one row keeps the saved texts, so Escape can undo edits in
    // both.
    connect(this, &QTableWidget::currentCellChanged, this, [this](int row, int, int previous, int) {
        if (row != previous) RememberRow(row);
    });
}

void ValueListEditor::Clear() {
    setRowCount(0);
    EnsureOneRow();
    // Set last, because removing the rows can change the current cell and so run RememberRow().
    // With -1, Escape restores nothing.
    savedRow_ = -1;
}

// Both cells get their items at once, because the Escape branch of keyPressEvent() calls setText()
// on them directly.
void ValueListEditor::InsertBlankRow(int at) {
    insertRow(at);
    setItem(at, 0, new QTableWidgetItem);
    setItem(at, 1, new QTableWidgetItem);
}

void ValueListEditor::EnsureOneRow() {
    if (rowCount() == 0) InsertBlankRow(0);
}

// A single entry with empty key and value looks the same as the blank row, so the next entry
// replaces it too.
void ValueListEditor::AddRow(const QString& key, const QString& value) {
    // The one blank row of an empty table gives way to the first entry.
    if (rowCount() == 1 && Key(0).isEmpty() && Value(0).isEmpty()) setRowCount(0);
    const int row = rowCount();
    insertRow(row);
    setItem(row, 0, new QTableWidgetItem(key));
    setItem(row, 1, new QTableWidgetItem(value));
}

// Adds to the entries already there; a caller that wants only the new pairs calls Clear() first.
void ValueListEditor::Fill(const std::vector<std::string>& keys, const std::vector<std::string>& values) {
    const size_t count = std::min(keys.size(), values.size());
    for (size_t i = 0; i < count; ++i) AddRow(QString::fromStdString(keys[i]), QString::fromStdString(values[i]));
}

QString ValueListEditor::Key(int row) const {
    const QTableWidgetItem* cell = item(row, 0);
    return cell ? cell->text() : QString();
}

QString ValueListEditor::Value(int row) const {
    const QTableWidgetItem* cell = item(row, 1);
    return cell ? cell->text() : QString();
}

std::vector<std::pair<QString, QString>> ValueListEditor::Rows() const {
    std::vector<std::pair<QString, QString>> rows;
    for (int row = 0; row < rowCount(); ++row) rows.emplace_back(Key(row), Value(row));
    return rows;
}

std::vector<std::string> ValueListEditor::Keys() const {
    std::vector<std::string> keys;
    for (int row = 0; row < rowCount(); ++row) keys.push_back(Key(row).toStdString());
    return keys;
}

std::vector<std::string> ValueListEditor::Values() const {
    std::vector<std::string> values;
    for (int row = 0; row < rowCount(); ++row) values.push_back(Value(row).toStdString());
    return values;
}

std::vector<std::string> ValueListEditor::Factors() const {
    std::vector<std::string> factors;
    for (int row = 0; row < rowCount(); ++row) {
        bool ok = false;
        // " 12 " gives "12" and "007" gives "7". Empty text, other characters and numbers too
        // large for an int fail to convert and give "0", so the list stays as long as Keys().
        const int factor = Value(row).trimmed().toInt(&ok);
        factors.push_back(std::to_string(ok ? factor : 0));
    }
    return factors;
}

// Row -1, when no cell is current, has no items, so the saved texts become empty.
void ValueListEditor::RememberRow(int row) {
    savedRow_ = row;
    savedKey_ = Key(row);
    savedValue_ = Value(row);
}

void ValueListEditor::keyPressEvent(QKeyEvent* event) {
    const int row = currentRow();
    const bool append = event->key() == Qt::Key_Down && row == rowCount() - 1;
    const bool insert = event->key() == Qt::Key_Insert;
    const bool remove = event->key() == Qt::Key_Delete && (event->modifiers() & Qt::ControlModifier);
    if ((append || insert || remove) && state() == QAbstractItemView::EditingState) {
        // The cell being edited keeps what was typed.
        if (QWidget* editor = indexWidget(currentIndex())) {
            // This must come before rows are added or removed, while currentIndex() still names
            // the cell being edited. commitData() stores the text; closeEditor() alone would drop
            // it.
            commitData(editor);
            closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    }
    if (append) {
        const int last = rowCount();
        InsertBlankRow(last);
        setCurrentCell(last, qMax(0, currentColumn()));
        return;
    }
    if (insert) {
        // The blank row takes the current row's number and pushes that row down; with no current
        // row it becomes row 0.
        const int at = row < 0 ? 0 : row;
        InsertBlankRow(at);
        setCurrentCell(at, qMax(0, currentColumn()));
        return;
    }
    if (remove) {
        if (row >= 0) removeRow(row);
        EnsureOneRow();
        return;
    }
    if (state() != QAbstractItemView::EditingState) {
        if (event->key() == Qt::Key_Escape) {
            // The saved texts replace edits that were already committed to the cells. Escape ends
            // here in either case and is not passed to the base class.
            if (row >= 0 && row == savedRow_) {
                item(row, 0)->setText(savedKey_);
                item(row, 1)->setText(savedValue_);
            }
            return;
        }
        const QString text = event->text();
        // A printable key would open an editor because of AnyKeyPressed, so a refused one stops
        // here. Keys such as Enter carry no printable text and pass on.
        if (!text.isEmpty() && text[0].isPrint() && !AcceptsChar(text[0])) return;
    }
    QTableWidget::keyPressEvent(event);
}

}  // namespace tellar
