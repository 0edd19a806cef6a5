#pragma once
// The traffic list's last lines, kept as the bytes that arrived (GBK,
// passwords masked, cut and escaped by TrafficLine): a ring bounded in lines
// and in bytes, the oldest lines going first. Appending moves the line in and
// decodes nothing, so a busy room pays a copy per chunk at most; a view
// decodes only the lines it shows. Lines are numbered from the first ever
// appended, so that a reader can tell what is new since it last looked.

#include <QByteArray>
#include <vector>

class TrafficRing
{
public:
    static constexpr qsizetype DefaultMaxLines = 10000;
    static constexpr qsizetype DefaultMaxBytes = 8 * 1024 * 1024;

    explicit TrafficRing(qsizetype maxLines = DefaultMaxLines, qsizetype maxBytes = DefaultMaxBytes);

    // Drops the oldest lines until the new one fits both bounds; a line
    // longer than the byte bound alone is kept alone.
    void append(QByteArray line);

    // Lines held now, and their bytes.
    qsizetype size() const { return count_; }
    qsizetype bytes() const { return bytes_; }
    // The line numbered number; it must be held (firstNumber() up to
    // endNumber() - 1).
    const QByteArray &line(qint64 number) const;
    // The number of the oldest line held, and one past the newest: every
    // line ever appended has the next number.
    qint64 firstNumber() const { return end_ - count_; }
    qint64 endNumber() const { return end_; }

private:
    void dropOldest();
    QByteArray &slot(qint64 number) { return slots_[index(number)]; }
    size_t index(qint64 number) const { return static_cast<size_t>(number % maxLines_); }

    qsizetype maxLines_;
    qsizetype maxBytes_;
    std::vector<QByteArray> slots_;
    qint64 end_ = 0;
    qsizetype count_ = 0;
    qsizetype bytes_ = 0;
};
