/*
 * Follows a byte stream just far enough to know where each request ends, and refuses framing that
 * is malformed, ambiguous or too large. read is a state machine fed with pieces of any size:
 * partial lines wait in line_, finished head lines gather in head_, and body bytes are counted
 * down in remaining_ but not kept. checkHead chooses between a counted body, chunks and no body,
 * and endRequest returns to Idle for the next request. The result is 0 or an HTTP status; a
 * refusal does not reset the state.
 */
#include "web/HttpFraming.h"

#include <QList>
#include <QRegularExpression>

namespace {
// A chunk's size line with its extensions; nothing legitimate comes close.
constexpr qsizetype MaxChunkLine = 1024;

// The methods the HTTP server's parser and the console's routes know.
const QByteArrayView KnownMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"};

bool isTokenChar(char c)
{
    static const QByteArrayView punctuation = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || punctuation.contains(c);
}

bool isToken(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// Visible characters, blanks and bytes above ASCII: no CR, NUL or other
// control character.
bool isFieldValue(QByteArrayView text)
{
    return std::none_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, a byte above ASCII is negative and would pass for a control
        // character without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

bool isDigits(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Headers are kept as lists so that checkFraming can see repeats and conflicts; minorVersion is 0
// or 1 once the request line has passed.
struct Head
{
    int minorVersion = 0;
    QList<QByteArray> hosts;
    QList<QByteArray> contentLengths;
    QList<QByteArray> transferEncodings;
};

// The request line into head: 0 or a refusal.
int readRequestLine(const QByteArray &line, Head *head)
{
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || !parts[1].startsWith('/') || !isFieldValue(parts[1]))
        return 400;
    static const QRegularExpression version(QStringLiteral("^HTTP/([0-9])\\.([0-9])$"));
    const QRegularExpressionMatch match = version.match(QString::fromLatin1(parts[2]));
    if (!match.hasMatch())
        return 400;
    // HTTP/1.2 and HTTP/2.0 are well-formed and get 505, whereas HTTP/11.1 fails the pattern and
    // gets 400.
    if (match.captured(1) != QLatin1String("1") || match.captured(2).toInt() > 1)
        return 505;
    head->minorVersion = match.captured(2).toInt();
    return std::find(std::begin(KnownMethods), std::end(KnownMethods), parts[0]) == std::end(KnownMethods) ? 501 : 0;
}

// A header line into head: 0 or a refusal.
int readHeaderLine(const QByteArray &line, Head *head)
{
    const qsizetype colon = line.indexOf(':');
    // A line that starts with a blank continues the previous one (folding):
    // refused, as is a blank between the name and the colon.
    if (colon <= 0 || !isToken(line.first(colon)) || !isFieldValue(line))
        return 400;
    const QByteArray name = line.first(colon).toLower();
    const QByteArray value = line.sliced(colon + 1).trimmed();
    if (name == "host")
        head->hosts.append(value);
    else if (name == "content-length")
        head->contentLengths.append(value);
    else if (name == "transfer-encoding")
        head->transferEncodings.append(value.toLower());
    return 0;
}

// The request's framing once every line is read: 0 or a refusal.
int checkFraming(const Head &head, qint64 maxBody, qint64 *contentLength, bool *chunked)
{
    const bool http11 = head.minorVersion == 1;
    if (http11 ? head.hosts.size() != 1 : head.hosts.size() > 1)
        return 400;
    *chunked = !head.transferEncodings.isEmpty();
    if (*chunked) {
        // A length beside a transfer coding would give two answers to where the body ends.
        if (!head.contentLengths.isEmpty() || !http11)
            return 400;
        return head.transferEncodings == QList<QByteArray>{"chunked"} ? 0 : 501;
    }
    *contentLength = 0;
    if (head.contentLengths.isEmpty())
        return 0;
    // Repeats of one length are one length; different ones are ambiguous.
    const QByteArray &digits = head.contentLengths.first();
    // Lengths are compared as text, so 5 and 05 conflict; a list such as "5, 5" in one header
    // fails isDigits.
    for (const QByteArray &value : head.contentLengths) {
        if (!isDigits(value) || value != digits)
            return 400;
    }
    // More digits than a qint64 holds are above every limit.
    bool fits = false;
    *contentLength = digits.toLongLong(&fits);
    return fits && *contentLength <= maxBody ? 0 : 413;
}
} // namespace

int HttpFraming::read(QByteArrayView bytes)
{
    qsizetype at = 0;
    // Each pass consumes bytes or leaves Idle, so the loop ends. Body and ChunkData are entered
    // only with remaining_ above 0, and bytes that takeBody leaves over go to the next state, so
    // one piece may hold several requests.
    while (at < bytes.size()) {
        int refusal = 0;
        switch (state_) {
        case State::Idle:
            refusal = readIdle(bytes, &at);
            break;
        case State::Head:
        case State::Trailer:
            refusal = readHead(bytes, &at);
            break;
        case State::Body:
            if (takeBody(bytes, &at))
                endRequest();
            break;
        case State::ChunkSize:
        case State::ChunkEnd:
            refusal = readChunkLine(bytes, &at);
            break;
        case State::ChunkData:
            if (takeBody(bytes, &at))
                state_ = State::ChunkEnd;
            break;
        }
        if (refusal != 0)
            return refusal;
    }
    return 0;
}

int HttpFraming::readIdle(QByteArrayView bytes, qsizetype *at)
{
    // Empty lines between requests are allowed and skipped.
    while (*at < bytes.size() && (bytes[*at] == '\r' || bytes[*at] == '\n'))
        ++*at;
    if (*at < bytes.size())
        state_ = State::Head;
    return 0;
}

bool HttpFraming::takeLine(QByteArrayView bytes, qsizetype *at)
{
    const qsizetype end = bytes.indexOf('\n', *at);
    const qsizetype stop = end < 0 ? bytes.size() : end + 1;
    // line_ collects across calls, so a line end split between two pieces, CR in one and LF in the
    // next, is still recognised. A lone LF ends a line too.
    line_ += bytes.sliced(*at, stop - *at);
    *at = stop;
    if (end < 0)
        return false;
    line_.chop(line_.endsWith("\r\n") ? 2 : 1);
    return true;
}

int HttpFraming::readHead(QByteArrayView bytes, qsizetype *at)
{
    const bool complete = takeLine(bytes, at);
    // Tested before completeness, so that a line that never ends is refused as well. Trailer lines
    // are held to the same limit.
    if (head_.size() + line_.size() > maxHead_)
        return 431;
    if (!complete)
        return 0;
    const QByteArray line = std::exchange(line_, {});
    if (!line.isEmpty()) {
        head_ += line + '\n';
        return 0;
    }
    if (state_ == State::Trailer) {
        endRequest();
        return 0;
    }
    return checkHead();
}

int HttpFraming::checkHead()
{
    // Idle skipped the leading empty lines, so head_ holds at least the request line and first()
    // is valid. The LF at its end makes split add an empty element, which is removed.
    QList<QByteArray> lines = head_.split('\n');
    lines.removeLast();
    Head head;
    int refusal = readRequestLine(lines.first(), &head);
    for (qsizetype i = 1; i < lines.size() && refusal == 0; ++i)
        refusal = readHeaderLine(lines[i], &head);
    bool chunked = false;
    if (refusal == 0)
        refusal = checkFraming(head, maxBody_, &remaining_, &chunked);
    if (refusal != 0)
        return refusal;
    head_.clear();
    bodySoFar_ = 0;
    if (chunked)
        state_ = State::ChunkSize;
    else if (remaining_ > 0)
        state_ = State::Body;
    else
        endRequest();
    return 0;
}

bool HttpFraming::takeBody(QByteArrayView bytes, qsizetype *at)
{
    const qint64 taken = std::min<qint64>(remaining_, bytes.size() - *at);
    *at += taken;
    remaining_ -= taken;
    return remaining_ == 0;
}

int HttpFraming::readChunkLine(QByteArrayView bytes, qsizetype *at)
{
    const bool complete = takeLine(bytes, at);
    if (line_.size() > MaxChunkLine)
        return 400;
    if (!complete)
        return 0;
    const QByteArray line = std::exchange(line_, {});
    if (state_ == State::ChunkEnd) {
        // The chunk's data is followed by its CRLF and nothing else.
        state_ = State::ChunkSize;
        return line.isEmpty() ? 0 : 400;
    }
    return checkChunkSize(line);
}

int HttpFraming::checkChunkSize(QByteArrayView line)
{
    const qsizetype semicolon = line.indexOf(';');
    const QByteArrayView digits = semicolon < 0 ? line : line.first(semicolon);
    // Fifteen hex digits stay below 2^60, so the conversion cannot overflow a qint64.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{1,15}$"));
    if (!hex.match(QString::fromLatin1(digits)).hasMatch() || !isFieldValue(line))
        return 400;
    const qint64 size = digits.toByteArray().toLongLong(nullptr, 16);
    bodySoFar_ += size;
    if (bodySoFar_ > maxBody_)
        return 413;
    remaining_ = size;
    // Size 0 marks the last chunk; trailer lines may follow, up to an empty line.
    state_ = size == 0 ? State::Trailer : State::ChunkData;
    return 0;
}

// Clears the trailer lines gathered in head_, which would otherwise be taken for the start of the
// next request.
void HttpFraming::endRequest()
{
    head_.clear();
    state_ = State::Idle;
    ++ended_;
}
