#pragma once
// Where the requests on one connection of the web console begin and end,
// read from the bytes as they arrive, before the HTTP server's own parser
// sees them. That parser is lenient: it takes two different Content-Lengths,
// Content-Length with chunked, HTTP/1.1 without Host and any version, and a
// bad chunk size leaves it waiting. Every request whose framing is
// ambiguous or broken is refused here instead, with the status to answer:
//
//   400  a request line that is not METHOD /PATH HTTP/d.d; a header line
//        that is folded, has no name or carries control characters;
//        Content-Lengths that are not one number; Content-Length with
//        Transfer-Encoding, or Transfer-Encoding in HTTP/1.0; HTTP/1.1 without
//        exactly one Host (HTTP/1.0 with more than one); a chunk size that
//        is not hexadecimal digits, or a chunk not ended by CRLF
//   413  a declared body (Content-Length, or the chunks so far) above the
//        body limit: from the header, before the body arrives
//   431  a request line and headers above the header limit
//   501  a method the console does not know, a transfer coding other than
//        chunked
//   505  a version other than HTTP/1.0 and HTTP/1.1

#include <QByteArray>
#include <QByteArrayView>

class HttpFraming
{
public:
    HttpFraming(qint64 maxHeadBytes, qint64 maxBodyBytes) : maxHead_(maxHeadBytes), maxBody_(maxBodyBytes) {}

    // Reads the connection's next bytes: 0, or the status to refuse the
    // request with (after which nothing more is read).
    int read(QByteArrayView bytes);
    // Whether a request has begun and not yet ended.
    bool inRequest() const { return state_ != State::Idle; }
    // How many requests have ended so far.
    int requestsEnded() const { return ended_; }

private:
    enum class State { Idle, Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer };

    // Each reads what it can of bytes from *at on; 0 or a refusal.
    int readIdle(QByteArrayView bytes, qsizetype *at);
    int readHead(QByteArrayView bytes, qsizetype *at);
    int readChunkLine(QByteArrayView bytes, qsizetype *at);
    // Up to the body bytes still to come; true when none are left.
    bool takeBody(QByteArrayView bytes, qsizetype *at);
    // A line of the head or of the chunk framing into line_, up to its LF;
    // false while the line is not complete.
    bool takeLine(QByteArrayView bytes, qsizetype *at);
    // The complete head in head_: 0 with the body's framing set, or a refusal.
    int checkHead();
    int checkChunkSize(QByteArrayView line);
    void endRequest();

    const qint64 maxHead_;
    const qint64 maxBody_;
    State state_ = State::Idle;
    QByteArray head_;
    QByteArray line_;
    // Body bytes still to come (Body, ChunkData), and the body so far.
    qint64 remaining_ = 0;
    qint64 bodySoFar_ = 0;
    int ended_ = 0;
};
