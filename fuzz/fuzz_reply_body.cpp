// Reply decoding as BackendClient does it: charset from the Content-Type, strict decoding,
// JSON object, display body and the masked "error" text.
//
// Input: the first byte picks a Content-Type, the rest is the body.

#include "backend/reply_reading.h"
#include "fuzz_check.h"
#include "state/masking.h"

#include <cstddef>
#include <cstdint>

using nlohmann::ordered_json;

namespace {

const char *const kContentTypes[] = {
    "application/json", "application/json; charset=utf-8", "application/json; charset=\"UTF8\"",
    "text/html", "text/plain; charset=us-ascii", "application/json;charset=latin1", "", "application/json; charset=koi8-r",
};

bool isSecretName(const std::string &name)
{
    return name == "password" || name == "token" || name == "access_token" || name == "jwt";
}

// Whether some secret-named member holds a number (masked in place, which leaves no JSON).
bool hasNumericSecret(const ordered_json &value)
{
    if (value.is_object()) {
        for (const auto &[name, inner] : value.items())
            if ((isSecretName(name) && inner.is_number()) || hasNumericSecret(inner))
                return true;
    } else if (value.is_array()) {
        for (const auto &inner : value)
            if (hasNumericSecret(inner))
                return true;
    }
    return false;
}

std::size_t memberCount(const ordered_json &value)
{
    std::size_t count = 0;
    if (value.is_object())
        for (const auto &[name, inner] : value.items())
            count += 1 + memberCount(inner);
    else if (value.is_array())
        for (const auto &inner : value)
            count += memberCount(inner);
    return count;
}

// Whether some object of the text names a member twice: the reading keeps one of them, but
// the display body masks the text, where the other may hold a numeric secret.
bool repeatsAMember(const std::string &text, const ordered_json &read)
{
    std::size_t keys = 0;
    const ordered_json counted = ordered_json::parse(
        text,
        [&keys](int, ordered_json::parse_event_t event, ordered_json &) {
            keys += event == ordered_json::parse_event_t::key;
            return true;
        },
        false);
    return !counted.is_discarded() && keys != memberCount(read);
}

// Every secret-named string member of `masked` is the mask, at any depth.
void checkSecretsMasked(const ordered_json &original, const ordered_json &masked)
{
    FUZZ_CHECK(original.type() == masked.type(), "masking changed the shape of the body");
    if (original.is_object()) {
        FUZZ_CHECK(original.size() == masked.size(), "masking changed the members");
        auto o = original.begin();
        auto m = masked.begin();
        for (; o != original.end(); ++o, ++m) {
            if (isSecretName(o.key()) && o->is_string())
                FUZZ_CHECK(m->is_string() && m->get<std::string>() == twc::kMask.toStdString(),
                           QStringLiteral("secret member %1 not masked").arg(QString::fromStdString(o.key())));
            else
                checkSecretsMasked(*o, *m);
        }
    } else if (original.is_array()) {
        FUZZ_CHECK(original.size() == masked.size(), "masking changed an array");
        for (std::size_t i = 0; i < original.size(); ++i)
            checkSecretsMasked(original[i], masked[i]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray contentType(kContentTypes[data[0] % std::size(kContentTypes)]);
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    // A token whose forms differ: as typed, with + and with %20.
    const QString token = QStringLiteral("Zq9 x!é");
    const QStringList forms = twc::backend::tokenForms(token);

    auto read = twc::backend::readReplyBody(contentType, body, 200, forms,
                                            twc::backend::maskedUrl(QStringLiteral("https://h/api?token=Zq9+x%21%C3%A9")));
    if (auto *failure = std::get_if<QString>(&read)) {
        FUZZ_CHECK(!failure->isEmpty(), "a failure without a description");
        // A cut-off body may end inside a password: the description quotes none of it.
        const QString content = QString::fromLatin1(body);
        for (qsizetype i = 0; i + 6 <= content.size(); ++i) {
            const QString run = content.mid(i, 6);
            bool letters = false, digits = false, plain = true;
            for (const QChar c : run) {
                letters = letters || (c.unicode() < 0x80 && c.isLetter());
                digits = digits || c.isDigit();
                plain = plain && c.unicode() < 0x80 && c.isLetterOrNumber();
            }
            if (plain && letters && digits)
                FUZZ_CHECK(!failure->contains(run), QStringLiteral("the failure quotes the body: %1").arg(run));
        }
        return 0;
    }
    const twc::BackendReply &reply = std::get<twc::BackendReply>(read);
    FUZZ_CHECK(reply.data.is_object(), "a reply whose data is not an object");
    for (const QString &form : forms) {
        FUZZ_CHECK(!reply.displayBody.contains(form), "the token left in the display body");
        FUZZ_CHECK(!reply.displayUrl.contains(form), "the token left in the display address");
        FUZZ_CHECK(!twc::backend::maskedErrorText(reply, token).contains(form), "the token left in the error text");
    }
    if (!hasNumericSecret(reply.data) && !repeatsAMember(reply.body.toStdString(), reply.data)) {
        // String secrets are masked inside their quotes: the display body stays JSON.
        const ordered_json masked = ordered_json::parse(reply.displayBody.toStdString(), nullptr, false);
        FUZZ_CHECK(!masked.is_discarded(), "the display body is no longer JSON");
        checkSecretsMasked(reply.data, masked);
    }
    // The readings the callers make of a reply.
    (void)twc::backend::isAcceptedBootstrap(reply);
    (void)twc::backend::isAcceptedPresence(reply);
    (void)twc::backend::isAcceptedToken(reply);
    (void)twc::backend::lookupMediaAddress(reply.data);
    (void)twc::backend::lookupAccessToken(reply.data);
    return 0;
}
