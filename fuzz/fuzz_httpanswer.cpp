// Arbitrary bytes as a server's answer on the wire, through the host's own HTTP answer reader. The
// first byte chooses where the wire splits the rest in two. Oracle: the reader never stalls (every
// call takes bytes or ends the reading or the head), and the answer it reads, after the server's
// close, is the same whether the bytes arrive at once, split in two, or one byte at a time: the same
// end (complete, failed or neither), status, reason, body, framing headers and connection reuse.
#include "kuifw/lxhttpanswerreader.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct Reading
{
    bool complete = false;
    bool failed = false;
    int status = 0;
    QByteArray reason;
    QByteArray body;
    QByteArray length;
    QByteArray transferCoding;
    bool keepsConnection = false;

    bool operator==(const Reading &other) const
    {
        return complete == other.complete && failed == other.failed && status == other.status
               && reason == other.reason && body == other.body && length == other.length
               && transferCoding == other.transferCoding && keepsConnection == other.keepsConnection;
    }
};

void feed(LxHttpAnswerReader &reader, QByteArrayView piece, QByteArray &body)
{
    while (!piece.isEmpty() && !reader.isComplete() && !reader.hasFailed()) {
        const bool headBefore = reader.hasHead();
        const qsizetype taken = reader.read(piece, body);
        if (taken < 0 || taken > piece.size())
            std::abort();
        // A call that takes nothing and changes nothing would spin the GUI thread for ever.
        if (taken == 0 && reader.hasHead() == headBefore && !reader.isComplete() && !reader.hasFailed())
            std::abort();
        piece = piece.sliced(taken);
    }
}

Reading readInPieces(const std::vector<QByteArrayView> &pieces)
{
    LxHttpAnswerReader reader;
    Reading reading;
    for (const QByteArrayView piece : pieces)
        feed(reader, piece, reading.body);
    if (!reader.isComplete() && !reader.hasFailed())
        reader.endOfStream();
    reading.complete = reader.isComplete();
    reading.failed = reader.hasFailed();
    if (reading.complete && reading.failed)
        std::abort();
    if (reader.hasHead()) {
        reading.status = reader.statusCode();
        reading.reason = reader.reasonPhrase();
        reading.length = reader.header("Content-Length");
        reading.transferCoding = reader.header("Transfer-Encoding");
    }
    reading.keepsConnection = reading.complete && reader.keepsConnection();
    // What a failed reading took of the body is dropped by its caller; only a complete one counts.
    if (!reading.complete)
        reading.body.clear();
    return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView wire(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const qsizetype split = wire.isEmpty() ? 0 : qsizetype(data[0]) * wire.size() / 255;

    const Reading whole = readInPieces({wire});
    if (whole.body.size() > wire.size())
        std::abort();
    if (!(readInPieces({wire.first(split), wire.sliced(split)}) == whole))
        std::abort();
    std::vector<QByteArrayView> bytes;
    for (qsizetype index = 0; index < wire.size(); ++index)
        bytes.push_back(wire.sliced(index, 1));
    if (!(readInPieces(bytes) == whole))
        std::abort();
    return 0;
}
