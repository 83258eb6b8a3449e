#pragma once

// Pure reading of backend replies: the two address encodings, body decoding, the text
// form of JSON values, integer reading, acceptance rules, member look-ups and masking.
// No I/O here; BackendClient and the page state call these.

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>
#include <variant>

namespace twc {

// One decoded reply. Exists only when the body was a JSON object, whatever the status.
struct BackendReply {
    int status = 0;
    QString body;                // body bytes decoded with the charset of the reply
    nlohmann::ordered_json data; // always an object, members in body order
    QString displayUrl;          // the request address with the token masked
    QString displayBody;         // the body with its secret values and the token masked
};

namespace backend {

// A JSON value as text: strings as their characters, integers as digits, reals always with
// a fraction or an exponent, literals as words, objects and arrays as compact JSON.
QString textForm(const nlohmann::ordered_json &value);

// Optional sign, then decimal digits or 0x/0X and hex digits, white space around ignored;
// anything else, or a value outside the signed 64-bit range, gives nothing.
std::optional<qint64> readInteger(const QString &text);

// Bootstrap query value: unreserved characters kept, space as '+', the rest as %XX of UTF-8.
QByteArray encodeQueryParameter(const QString &text);
// Voice query values: letters, digits and -_.!~*'() kept, the rest (space too) as %XX of UTF-8.
QByteArray encodeComponent(const QString &text);

enum class Charset { Utf8, Latin1, Ascii };
// The character set a reply is read in, from its Content-Type header (empty when absent).
Charset charsetOf(const QByteArray &contentType);
// Strict decoding: nothing when a byte sequence is invalid in that set.
std::optional<QString> decodeBody(const QByteArray &bytes, Charset charset);

// Deeper JSON is refused: no backend reply nests anywhere near this.
inline constexpr int kMaximumNesting = 512;

// Reads a reply in order: decode the body with the charset of `contentType`, parse it as
// JSON (at most kMaximumNesting levels deep), require an object. Gives the reply, or the reason it is not one (not yet masked).
// The status is not looked at.
std::variant<BackendReply, QString> readReplyBody(const QByteArray &contentType, const QByteArray &bytes,
                                                  int status, const QStringList &tokenForms,
                                                  const QString &displayUrl);

// The member, or nullptr when it is absent or null (or `object` is not an object).
const nlohmann::ordered_json *member(const nlohmann::ordered_json &object, std::string_view name);
// True only for the JSON literal true.
bool isTrue(const nlohmann::ordered_json *value);

bool isAcceptedBootstrap(const BackendReply &reply);
bool isAcceptedPresence(const BackendReply &reply);
bool isAcceptedToken(const BackendReply &reply);

// Media server address and access token of a token reply; empty when not found. A member
// holding an empty string ends the search.
QString lookupMediaAddress(const nlohmann::ordered_json &data);
QString lookupAccessToken(const nlohmann::ordered_json &data);

// The address with everything after its last "token=" masked.
QString maskedUrl(const QString &address);
// The body with the string values of "password", "token", "access_token" and "jwt" masked
// at any depth, then every occurrence of the event token (plain or as sent) masked.
// `body` must be valid JSON; text that is not is only token-masked.
QString maskedBody(const QString &body, const QStringList &tokenForms);
// The forms an event token takes in our texts: as typed and as written in each address.
QStringList tokenForms(const QString &token);

// The text form of "error" with the token masked, or the display body when "error" is
// absent or null.
QString maskedErrorText(const BackendReply &reply, const QString &token);

} // namespace backend
} // namespace twc
