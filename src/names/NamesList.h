// The names list: split from the window's text, or built line by line as a
// names file is decoded.
#pragma once

#include <QString>
#include <QStringList>
#include <initializer_list>
#include <vector>

namespace pelvaro::names {

// The names list: lines split at LF, CRLF or CR, exactly as typed. A final empty
// line is not a name, so text ending in a line break adds no empty name.
QStringList splitNames(const QString& text);

// One non-empty line of a names list and its 1-based line number, empty lines
// counted, as messages, --check and the manifest name it.
struct ListedName {
    qsizetype line = 0;
    QString text;

    bool operator==(const ListedName&) const = default;
};

// The names of a list: its non-empty lines in order, each with its line number.
// Empty lines write nothing, so they cost nothing here however many there are.
class NamesList {
public:
    NamesList() = default;
    // The non-empty lines of `lines` (as from splitNames), numbered from 1.
    NamesList(const QStringList& lines); // NOLINT(google-explicit-constructor)
    NamesList(std::initializer_list<QString> lines);

    // `line` must be above the last one appended; an empty `text` is skipped.
    void append(qsizetype line, QString text);

    qsizetype size() const { return qsizetype(names_.size()); }
    bool isEmpty() const { return names_.empty(); }
    const ListedName& operator[](qsizetype i) const { return names_[std::size_t(i)]; }
    ListedName& operator[](qsizetype i) { return names_[std::size_t(i)]; }
    auto begin() const { return names_.begin(); }
    auto end() const { return names_.end(); }

    // The texts alone, in order.
    QStringList texts() const;

    bool operator==(const NamesList&) const = default;

private:
    std::vector<ListedName> names_;
};

} // namespace pelvaro::names
