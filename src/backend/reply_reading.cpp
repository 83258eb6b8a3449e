#include "backend/reply_reading.h"

#include "state/masking.h"
#include "state/secrets.h"

#include <QStringDecoder>

#include <cmath>
#include <limits>
#include <vector>

namespace twc::backend {

using nlohmann::ordered_json;

QString textForm(const ordered_json &value)
{
    switch (value.type()) {
    case ordered_json::value_t::string:
        return QString::fromStdString(value.get_ref<const std::string &>());
    case ordered_json::value_t::number_integer:
        return QString::number(value.get<qint64>());
    case ordered_json::value_t::number_unsigned:
        return QString::number(value.get<quint64>());
    case ordered_json::value_t::number_float: {
        const double number = value.get<double>();
        if (std::isnan(number))
            return QStringLiteral("NaN");
        if (std::isinf(number))
            return number > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
        // The writer keeps ".0" or an exponent on every real, so 12.0 never reads as 12.
        return QString::fromStdString(value.dump());
    }
    case ordered_json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case ordered_json::value_t::null:
        return QStringLiteral("null");
    default:
        return QString::fromStdString(value.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
    }
}

std::optional<qint64> readInteger(const QString &text)
{
    const QString s = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    unsigned base = 10;
    if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i == s.size())
        return std::nullopt;
    // Accumulate the magnitude unsigned so that the lowest value still fits.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    quint64 magnitude = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        unsigned digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        if (magnitude > (limit - digit) / base)
            return std::nullopt;
        magnitude = magnitude * base + digit;
    }
    if (negative)
        return magnitude == quint64(std::numeric_limits<qint64>::max()) + 1
                   ? std::numeric_limits<qint64>::min()
                   : -qint64(magnitude);
    return qint64(magnitude);
}

namespace {

bool isAsciiAlnum(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void appendEscaped(QByteArray &out, unsigned char c)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    out.append('%');
    out.append(hex[c >> 4]);
    out.append(hex[c & 0xF]);
}

} // namespace

QByteArray encodeQueryParameter(const QString &text)
{
    QByteArray out;
    for (const unsigned char c : text.toUtf8()) {
        if (isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out.append(char(c));
        else if (c == ' ')
            out.append('+');
        else
            appendEscaped(out, c);
    }
    return out;
}

QByteArray encodeComponent(const QString &text)
{
    static constexpr std::string_view kept = "-_.!~*'()";
    QByteArray out;
    for (const unsigned char c : text.toUtf8()) {
        if (isAsciiAlnum(c) || kept.find(char(c)) != std::string_view::npos)
            out.append(char(c));
        else
            appendEscaped(out, c);
    }
    return out;
}

namespace {

bool oneOf(const QByteArray &name, std::initializer_list<const char *> names)
{
    for (const char *candidate : names)
        if (name == candidate)
            return true;
    return false;
}

} // namespace

Charset charsetOf(const QByteArray &contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    const QByteArray mediaType = parts.value(0).trimmed().toLower();
    std::optional<QByteArray> charset;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype equals = parts[i].indexOf('=');
        if (equals < 0 || parts[i].left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parts[i].mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2).trimmed();
        charset = value.toLower();
        break;
    }
    if (!charset)
        return mediaType == "application/json" ? Charset::Utf8 : Charset::Latin1;
    // The registered names and aliases of the three sets, as servers write them.
    if (oneOf(*charset, {"utf-8", "utf8", "csutf8", "unicode-1-1-utf-8", "unicode11utf8",
                         "unicode20utf8", "x-unicode20utf8"}))
        return Charset::Utf8;
    if (oneOf(*charset, {"us-ascii", "ascii", "us", "csascii", "iso646-us", "iso_646.irv:1991",
                         "ansi_x3.4-1968", "ansi_x3.4-1986", "iso-ir-6", "ibm367", "cp367"}))
        return Charset::Ascii;
    return Charset::Latin1;
}

std::optional<QString> decodeBody(const QByteArray &bytes, Charset charset)
{
    switch (charset) {
    case Charset::Utf8: {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(bytes);
        if (decoder.hasError())
            return std::nullopt;
        return text;
    }
    case Charset::Ascii:
        for (const char c : bytes)
            if (static_cast<unsigned char>(c) >= 0x80)
                return std::nullopt;
        return QString::fromLatin1(bytes);
    case Charset::Latin1:
        break;
    }
    return QString::fromLatin1(bytes);
}

namespace {

QString charsetName(Charset charset)
{
    switch (charset) {
    case Charset::Utf8: return QStringLiteral("UTF-8");
    case Charset::Ascii: return QStringLiteral("US-ASCII");
    case Charset::Latin1: break;
    }
    return QStringLiteral("ISO-8859-1");
}

struct TooDeeplyNested {};

// Writing, copying and comparing JSON values recurse once per level: a hostile body
// nested a few hundred thousand levels deep would overflow the stack there.
bool rejectDeepNesting(int depth, ordered_json::parse_event_t, ordered_json &)
{
    if (depth > kMaximumNesting)
        throw TooDeeplyNested{};
    return true;
}

} // namespace

std::variant<BackendReply, QString> readReplyBody(const QByteArray &contentType, const QByteArray &bytes,
                                                  int status, const QStringList &tokenForms,
                                                  const QString &displayUrl)
{
    const Charset charset = charsetOf(contentType);
    const std::optional<QString> body = decodeBody(bytes, charset);
    if (!body)
        return QStringLiteral("The reply body is not valid %1").arg(charsetName(charset));
    // JSON allows no raw NUL anywhere. The parser would take one as the end of the text and
    // read only what comes before it, while the masking of the shown body reads it all: a
    // secret before the NUL would then be shown.
    if (body->contains(QChar(u'\0')))
        return QStringLiteral("The reply body holds a NUL character");

    ordered_json data;
    try {
        data = ordered_json::parse(body->toStdString(), rejectDeepNesting);
    } catch (const TooDeeplyNested &) {
        return QStringLiteral("The reply is JSON nested more than %1 levels deep").arg(kMaximumNesting);
    } catch (const nlohmann::json::out_of_range &) {
        // Its text would quote the number, which may be a secret.
        return QStringLiteral("The reply holds a number too large to read");
    } catch (const nlohmann::json::exception &parseError) {
        // The parser quotes what it last read: in a cut-off body that can be a password.
        QString reason = QString::fromUtf8(parseError.what());
        if (const qsizetype quote = reason.indexOf(QStringLiteral("; last read")); quote >= 0)
            reason.truncate(quote);
        return reason;
    }
    if (!data.is_object())
        return QStringLiteral("The reply is JSON but not an object: %1").arg(QString::fromUtf8(data.type_name()));

    BackendReply reply;
    reply.status = status;
    reply.body = *body;
    reply.displayBody = maskedBody(*body, tokenForms);
    reply.data = std::move(data);
    reply.displayUrl = displayUrl;
    return reply;
}

const ordered_json *member(const ordered_json &object, std::string_view name)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(std::string(name));
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

bool isTrue(const ordered_json *value)
{
    return value && value->is_boolean() && value->get<bool>();
}

bool isAcceptedBootstrap(const BackendReply &reply)
{
    return reply.status == 200 && isTrue(member(reply.data, "ok"));
}

bool isAcceptedPresence(const BackendReply &reply)
{
    return reply.status == 200 && isTrue(member(reply.data, "ok"));
}

bool isAcceptedToken(const BackendReply &reply)
{
    const ordered_json *ok = member(reply.data, "ok");
    const bool refusedByOk = ok && ok->is_boolean() && !ok->get<bool>();
    return reply.status == 200 && !refusedByOk && member(reply.data, "error") == nullptr;
}

namespace {

QString lookUp(const ordered_json &data, std::initializer_list<std::string_view> names)
{
    const ordered_json *nested = member(data, "livekit");
    for (const ordered_json *place : {&data, nested}) {
        if (!place || !place->is_object())
            continue;
        for (std::string_view name : names)
            if (const ordered_json *value = member(*place, name))
                return textForm(*value);
    }
    return {};
}

} // namespace

QString lookupMediaAddress(const ordered_json &data)
{
    return lookUp(data, {"url", "livekit_url", "server_url", "ws_url"});
}

QString lookupAccessToken(const ordered_json &data)
{
    return lookUp(data, {"token", "access_token", "jwt"});
}

QString maskedUrl(const QString &address)
{
    const qsizetype at = address.lastIndexOf(QLatin1String("token="));
    if (at < 0)
        return address;
    return address.left(at + 6) + kMask;
}

namespace {

bool isSecretName(const QString &name)
{
    return name == u"password" || name == u"token" || name == u"access_token" || name == u"jwt";
}

// Finds the content ranges of string values whose member name is secret. Iterative, so a
// deeply nested body cannot exhaust the stack. Returns false on text that is not JSON.
bool findSecretRanges(const QString &s, std::vector<std::pair<qsizetype, qsizetype>> &ranges)
{
    std::vector<char> containers;
    bool expectKey = false;
    QString key;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        const QChar c = s[i];
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u':') {
            ++i;
        } else if (c == u'{' || c == u'[') {
            containers.push_back(char(c.unicode()));
            expectKey = c == u'{';
            ++i;
        } else if (c == u'}' || c == u']') {
            if (containers.empty())
                return false;
            containers.pop_back();
            expectKey = false;
            ++i;
        } else if (c == u',') {
            expectKey = !containers.empty() && containers.back() == '{';
            ++i;
        } else if (c == u'"') {
            const qsizetype start = ++i;
            QString decoded;
            while (i < n && s[i] != u'"') {
                if (s[i] == u'\\') {
                    if (i + 1 >= n)
                        return false;
                    const QChar e = s[i + 1];
                    if (e == u'u') {
                        bool ok = false;
                        const uint code = s.mid(i + 2, 4).toUInt(&ok, 16);
                        if (!ok)
                            return false;
                        decoded.append(QChar(char16_t(code)));
                        i += 6;
                        continue;
                    }
                    switch (e.unicode()) {
                    case u'b': decoded.append(QChar(u'\b')); break;
                    case u'f': decoded.append(QChar(u'\f')); break;
                    case u'n': decoded.append(QChar(u'\n')); break;
                    case u'r': decoded.append(QChar(u'\r')); break;
                    case u't': decoded.append(QChar(u'\t')); break;
                    default: decoded.append(e); break; // \" \\ \/
                    }
                    i += 2;
                    continue;
                }
                decoded.append(s[i]);
                ++i;
            }
            if (i >= n)
                return false;
            const qsizetype end = i++;
            const bool inObject = !containers.empty() && containers.back() == '{';
            if (inObject && expectKey) {
                key = decoded;
                expectKey = false;
            } else if (inObject && isSecretName(key)) {
                ranges.emplace_back(start, end);
            }
        } else {
            // A number or a literal. A password can be all digits, and then it is a number.
            const qsizetype start = i;
            while (i < n && !QStringView(u",}] \t\r\n:").contains(s[i]))
                ++i;
            const bool number = c == u'-' || (c >= u'0' && c <= u'9');
            const bool inObject = !containers.empty() && containers.back() == '{';
            if (number && inObject && !expectKey && isSecretName(key))
                ranges.emplace_back(start, i);
        }
    }
    return containers.empty();
}

} // namespace

QString maskedBody(const QString &body, const QStringList &tokenForms)
{
    QString text = body;
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    if (findSecretRanges(body, ranges)) {
        for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
            text.replace(it->first, it->second - it->first, kMask);
    }
    return maskSecrets(text, tokenForms);
}

QStringList tokenForms(const QString &token)
{
    return SecretSet::formsOf(token);
}

QString maskedErrorText(const BackendReply &reply, const QString &token)
{
    const ordered_json *error = member(reply.data, "error");
    if (!error)
        return reply.displayBody;
    const QString text = textForm(*error);
    // A structured error is rendered as JSON and may carry secret members of its own.
    if (error->is_object() || error->is_array())
        return maskedBody(text, tokenForms(token));
    return maskSecrets(text, tokenForms(token));
}

} // namespace twc::backend
