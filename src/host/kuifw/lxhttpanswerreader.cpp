/*
 * Turns the bytes of one HTTP answer into a status, headers and a body by means of a state machine
 * that can pause at any byte. read() gives bytes to readBodyBytes() while a body or a chunk's data
 * is due, and otherwise to readLine(), which gathers a line across calls and passes it to
 * takeLine() to be handled by state. The empty line after the headers leads through endHead() to
 * chooseFraming(), which decides how the body's end is found. m_bodyLeft then counts down either
 * the whole length or the current chunk. Nothing leads out of Complete or Failed, so each answer
 * needs a reader of its own.
 */
#include "kuifw/lxhttpanswerreader.h"

#include <algorithm>

namespace {

// 15 hex digits hold at most 2^60 - 1 and 18 decimal ones at most 10^18 - 1, so neither conversion
// can overflow a qint64.
constexpr int kMaxChunkSizeDigits = 15;
constexpr int kMaxLengthDigits = 18;

// Where char is signed, bytes from 128 up are negative and fail the first comparison; where it is
// unsigned, they fail the second.
bool isTokenCharacter(char unit)
{
    return unit > ' ' && unit < 127 && unit != ':' && unit != '(' && unit != ')' && unit != ',' && unit != ';'
           && unit != '"' && unit != '/' && unit != '[' && unit != ']' && unit != '?' && unit != '='
           && unit != '{' && unit != '}' && unit != '\\' && unit != '@' && unit != '<' && unit != '>';
}

bool isDigit(char unit)
{
    return unit >= '0' && unit <= '9';
}

// A line without its "\n" and an optional "\r" before it.
QByteArrayView withoutLineEnd(QByteArrayView line)
{
    // Relies on the line ending in "\n", which readLine() ensures by calling takeLine() only once
    // it has found one.
    line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

bool isHeaderLine(QByteArrayView line)
{
    const qsizetype colon = line.indexOf(':');
    // An empty name is refused, and so is a blank before the colon or at the line's start, which
    // means that folded continuation lines fail too.
    return colon > 0 && std::all_of(line.begin(), line.begin() + colon, isTokenCharacter);
}

bool parseDecimal(QByteArrayView text, qint64 &value)
{
    // The digit test comes first because toLongLong() alone would also take a sign, as in "+5".
    if (text.isEmpty() || text.size() > kMaxLengthDigits || !std::all_of(text.begin(), text.end(), isDigit))
        return false;
    value = text.toLongLong();
    return true;
}

bool parseHex(QByteArrayView text, qint64 &value)
{
    if (text.isEmpty() || text.size() > kMaxChunkSizeDigits)
        return false;
    bool ok = false;
    value = text.toLongLong(&ok, 16);
    // The conversion accepts a minus sign, so "-1" parses and has to be turned away by its value.
    return ok && value >= 0;
}

// The last of a comma-separated list of codings: the one that frames the message.
QByteArrayView lastListItem(QByteArrayView list)
{
    // Without a comma lastIndexOf() gives -1, so the slice starts at 0 and covers the whole list;
    // "gzip, chunked" gives "chunked".
    return list.sliced(list.lastIndexOf(',') + 1).trimmed();
}

} // namespace

qsizetype LxHttpAnswerReader::read(QByteArrayView bytes, QByteArray &body)
{
    qsizetype taken = 0;
    // Each pass takes at least one byte, since the body states are entered only with bytes still
    // due or with no length at all; that keeps the loop from spinning.
    while (taken < bytes.size() && !isComplete() && !hasFailed()) {
        const QByteArrayView rest = bytes.sliced(taken);
        if (m_state == State::Body || m_state == State::ChunkData) {
            taken += readBodyBytes(rest, body);
            continue;
        }
        const bool headBefore = m_headDone;
        taken += readLine(rest);
        if (m_headDone && !headBefore)
            break;
    }
    return taken;
}

void LxHttpAnswerReader::endOfStream()
{
    // Only a body without a length or chunks may end this way; a Length body still short of its
    // count fails.
    if (m_state == State::Body && m_framing == Framing::UntilClose)
        m_state = State::Complete;
    else if (!isComplete())
        fail();
}

bool LxHttpAnswerReader::keepsConnection() const
{
    // An answer with status 204 or 304 keeps the framing None and so can pass this test.
    if (!isComplete() || !m_http11 || m_framing == Framing::UntilClose)
        return false;
    const QByteArray options = header("Connection");
    for (const QByteArray &option : options.split(',')) {
        if (option.trimmed().compare("close", Qt::CaseInsensitive) == 0)
            return false;
    }
    return true;
}

QByteArray LxHttpAnswerReader::header(QByteArrayView name) const
{
    for (const auto &[headerName, value] : m_headers) {
        if (name.compare(headerName, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

qsizetype LxHttpAnswerReader::readLine(QByteArrayView bytes)
{
    const qsizetype end = bytes.indexOf('\n');
    const qsizetype count = end < 0 ? bytes.size() : end + 1;
    // A line cut off by the end of the bytes stays in m_line, and the next call appends the rest.
    m_line.append(bytes.first(count));
    m_lineBytes += count;
    // The count runs over all lines since startLines(), line ends included, and is checked before
    // the line is used, so even a complete line past the bound fails.
    if (m_lineBytes > kMaxHeadBytes)
        fail();
    else if (end >= 0)
        takeLine(withoutLineEnd(m_line));
    // Cleared only after takeLine(), whose view points into m_line.
    if (end >= 0)
        m_line.clear();
    return count;
}

void LxHttpAnswerReader::takeLine(QByteArrayView line)
{
    switch (m_state) {
    case State::Head:
        if (!m_statusLineSeen)
            takeStatusLine(line);
        else if (line.isEmpty())
            endHead();
        else
            takeHeaderLine(line);
        break;
    case State::ChunkSize:
        takeChunkSize(line);
        break;
    case State::ChunkEnd:
        // A chunk's data is followed by a bare line end; anything else means that its size was
        // wrong.
        if (!line.isEmpty())
            return fail();
        startLines(State::ChunkSize);
        break;
    case State::Trailers:
        // Trailer lines are checked for form but not stored, so header() does not find them.
        if (line.isEmpty())
            m_state = State::Complete;
        else if (!isHeaderLine(line))
            fail();
        break;
    default:
        break;
    }
}

// "HTTP/1.x NNN reason", the reason possibly empty or missing.
void LxHttpAnswerReader::takeStatusLine(QByteArrayView line)
{
    static constexpr QByteArrayView kVersion("HTTP/1.");
    // In "HTTP/1.1 200 OK" index 7 is the minor version, 8 a blank, 9 to 11 the code and 12 the
    // blank before the reason; "HTTP/1.1 200" alone has exactly 12 characters.
    const bool wellFormed = line.size() >= 12 && line.startsWith(kVersion) && isDigit(line[7]) && line[8] == ' '
                            && isDigit(line[9]) && isDigit(line[10]) && isDigit(line[11])
                            && (line.size() == 12 || line[12] == ' ');
    const int code = wellFormed ? int(line.sliced(9, 3).toInt()) : 0;
    if (code < 100 || code > 599)
        return fail();
    m_statusLineSeen = true;
    m_http11 = line[7] == '1';
    m_statusCode = code;
    m_reasonPhrase = line.size() > 13 ? line.sliced(13).toByteArray() : QByteArray();
}

void LxHttpAnswerReader::takeHeaderLine(QByteArrayView line)
{
    if (!isHeaderLine(line))
        return fail();
    const qsizetype colon = line.indexOf(':');
    // Repeated names are all kept, in order of arrival: header() returns the first, while
    // chooseLengthFraming() compares every Content-Length.
    m_headers.append({line.first(colon).toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
}

void LxHttpAnswerReader::endHead()
{
    // An interim answer announces the real one, which follows on the same connection.
    if (m_statusCode < 200) {
        // m_headDone stays false, so read() runs on into the next status line, which gets a fresh
        // line bound.
        m_statusLineSeen = false;
        m_headers.clear();
        startLines(State::Head);
        return;
    }
    m_headDone = true;
    chooseFraming();
}

void LxHttpAnswerReader::chooseFraming()
{
    // These answers have no body whatever their headers say, so the headers are not consulted.
    if (m_statusCode == 204 || m_statusCode == 304) {
        m_state = State::Complete;
        return;
    }
    const QByteArray transferEncoding = header("Transfer-Encoding");
    // Transfer-Encoding takes precedence: a Content-Length beside it is not looked at.
    if (!transferEncoding.isEmpty()) {
        const bool chunked = lastListItem(transferEncoding).compare("chunked", Qt::CaseInsensitive) == 0;
        m_framing = chunked ? Framing::Chunked : Framing::UntilClose;
        if (chunked)
            startLines(State::ChunkSize);
        else
            m_state = State::Body;
        return;
    }
    chooseLengthFraming();
}

void LxHttpAnswerReader::chooseLengthFraming()
{
    bool lengthSeen = false;
    for (const auto &[name, value] : std::as_const(m_headers)) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        qint64 length = 0;
        // Lengths that disagree leave the end of the body open to a guess.
        if (!parseDecimal(value, length) || (lengthSeen && length != m_bodyLeft))
            return fail();
        lengthSeen = true;
        m_bodyLeft = length;
    }
    m_framing = lengthSeen ? Framing::Length : Framing::UntilClose;
    // A length of 0 completes here, because read() does nothing until more bytes come and none may
    // follow.
    m_state = lengthSeen && m_bodyLeft == 0 ? State::Complete : State::Body;
}

qsizetype LxHttpAnswerReader::readBodyBytes(QByteArrayView bytes, QByteArray &body)
{
    if (m_framing == Framing::UntilClose) {
        body.append(bytes);
        return bytes.size();
    }
    // With 10 bytes left and 15 at hand it takes 10; the other 5 stay for read(), which parses
    // them as the chunk's end or leaves them to the caller.
    const qsizetype count = qsizetype(std::min<qint64>(bytes.size(), m_bodyLeft));
    body.append(bytes.first(count));
    m_bodyLeft -= count;
    if (m_bodyLeft == 0)
        m_state = m_framing == Framing::Chunked ? State::ChunkEnd : State::Complete;
    return count;
}

void LxHttpAnswerReader::takeChunkSize(QByteArrayView line)
{
    const qsizetype extension = line.indexOf(';');
    qint64 size = 0;
    // The extension is cut off before parsing: "1a;name=x" announces 26 bytes.
    if (!parseHex((extension < 0 ? line : line.first(extension)).trimmed(), size))
        return fail();
    if (size == 0) {
        startLines(State::Trailers);
        return;
    }
    m_bodyLeft = size;
    m_state = State::ChunkData;
}

void LxHttpAnswerReader::startLines(State state)
{
    m_state = state;
    // Starting the count anew for each chunk keeps a body of many chunks from using up the bound
    // with its size lines.
    m_lineBytes = 0;
}
