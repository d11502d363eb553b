// A key/value table edited in place, as the settings tabs use for their
// extension tables: the down-arrow key on the last row appends an empty row,
// Insert inserts one above the current row, Ctrl+Delete deletes the current
// row and Escape undoes the edits of the current row. With no entries it
// still shows one blank row. Rows keep the order received or entered, and
// keys may repeat.
#pragma once

#include <QStringList>
#include <QTableWidget>
#include <functional>
#include <utility>
#include <vector>

namespace tellar {

class ValueListEditor : public QTableWidget {
    Q_OBJECT
public:
    ValueListEditor(QWidget* owner, const QString& name, const QString& keyTitle, const QString& valueTitle);

    // Only the one blank row remains.
    void Clear();
    void AddRow(const QString& key, const QString& value);
    // Rows for the pairs of the two lists, up to the end of the shorter.
    void Fill(const std::vector<std::string>& keys, const std::vector<std::string>& values);
    // The data rows from first to last (the blank row of an empty table too).
    std::vector<std::pair<QString, QString>> Rows() const;
    // The keys and the values of Rows(), in order.
    std::vector<std::string> Keys() const;
    std::vector<std::string> Values() const;
    // Each value as a decimal integer, "0" when it does not read as one.
    std::vector<std::string> Factors() const;
    QString Key(int row) const;
    QString Value(int row) const;
    // Characters typed into a cell that this filter refuses are dropped.
    void SetCharFilter(std::function<bool(QChar)> accept) { charFilter_ = std::move(accept); }
    bool AcceptsChar(QChar c) const { return !charFilter_ || charFilter_(c); }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void EnsureOneRow();
    void InsertBlankRow(int at);
    void RememberRow(int row);

    std::function<bool(QChar)> charFilter_;
    int savedRow_ = -1;
    QString savedKey_;
    QString savedValue_;
};

}  // namespace tellar
