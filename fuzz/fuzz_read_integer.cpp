// Reading an integer from a text, against a second reading written the slow, obvious way
// (128-bit arithmetic). Input: UTF-8 text.

#include "backend/reply_reading.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

std::optional<qint64> slowRead(const QString &text)
{
    QString s = text.trimmed();
    bool negative = false;
    if (s.startsWith(u'+') || s.startsWith(u'-')) {
        negative = s.startsWith(u'-');
        s.remove(0, 1);
    }
    int base = 10;
    if (s.size() >= 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
        base = 16;
        s.remove(0, 2);
    }
    if (s.isEmpty())
        return std::nullopt;
    __int128 value = 0;
    for (const QChar c : s) {
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c.unicode() - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c.unicode() - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c.unicode() - u'A' + 10;
        if (digit < 0)
            return std::nullopt;
        value = value * base + digit;
        if (value > (__int128(1) << 64))
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<qint64>::min() || value > std::numeric_limits<qint64>::max())
        return std::nullopt;
    return qint64(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<qint64> fast = twc::backend::readInteger(text);
    const std::optional<qint64> slow = slowRead(text);
    FUZZ_CHECK(fast == slow, QStringLiteral("readInteger(%1) gave %2, expected %3")
                                 .arg(text, fast ? QString::number(*fast) : QStringLiteral("nothing"),
                                      slow ? QString::number(*slow) : QStringLiteral("nothing")));
    if (fast)
        FUZZ_CHECK(twc::backend::readInteger(QString::number(*fast)) == fast, "the decimal form does not read back");
    return 0;
}
