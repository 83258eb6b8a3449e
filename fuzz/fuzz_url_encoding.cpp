// The two query encodings: only their kept characters travel as they are, and decoding
// gives back the UTF-8 of the text. The display address never shows the token.
// Input: UTF-8 text (invalid sequences become U+FFFD, as in a text field).

#include "backend/reply_reading.h"
#include "fuzz_check.h"
#include "state/masking.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void checkEncoding(const QByteArray &encoded, const QByteArray &utf8, std::string_view kept, bool plusForSpace,
                   const char *name)
{
    for (const char c : encoded) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        FUZZ_CHECK(alnum || c == '%' || (plusForSpace && c == '+') || kept.find(c) != std::string_view::npos,
                   QStringLiteral("%1 lets '%2' through").arg(QLatin1String(name), QChar(c)));
    }
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%')
            continue;
        FUZZ_CHECK(i + 2 < encoded.size(), "a cut escape");
        for (int k = 1; k <= 2; ++k) {
            const char h = encoded.at(i + k);
            FUZZ_CHECK((h >= '0' && h <= '9') || (h >= 'A' && h <= 'F'), "an escape not in upper-case hex");
        }
    }
    QByteArray decodable = encoded;
    if (plusForSpace)
        decodable.replace('+', ' '); // '+' itself is always escaped, so every '+' is a space
    FUZZ_CHECK(QByteArray::fromPercentEncoding(decodable) == utf8, QStringLiteral("%1 does not decode back").arg(QLatin1String(name)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray utf8 = text.toUtf8();
    const QByteArray query = twc::backend::encodeQueryParameter(text);
    const QByteArray component = twc::backend::encodeComponent(text);
    checkEncoding(query, utf8, "-._~", true, "the query encoding");
    checkEncoding(component, utf8, "-_.!~*'()", false, "the component encoding");

    // The token is the last parameter; the display address masks all of it.
    const QString address = QStringLiteral("https://h/api/x?event_id=1&room=r&player_name=p&token=")
                            + QString::fromLatin1(component);
    const QString shown = twc::backend::maskedUrl(address);
    FUZZ_CHECK(shown.endsWith(QStringLiteral("token=") + twc::kMask), "the display address does not end masked");
    FUZZ_CHECK(shown.startsWith(QStringLiteral("https://h/api/x?event_id=1&room=r&player_name=p&token=")),
               "the display address lost its parameters");
    return 0;
}
