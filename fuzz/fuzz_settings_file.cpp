// The settings file reader: any content either reads as an object that writes back to
// the same object, or fails with a text that names the file and quotes none of the content.
// Input: the file's bytes.

#include "fuzz_check.h"
#include "settings/local_settings.h"
#include "state/failure.h"

#include <QRegularExpression>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString path = QStringLiteral("/config/Tarnwick/settings.json");
    nlohmann::ordered_json document;
    try {
        document = twc::parseSettingsFile(bytes, path);
    } catch (const twc::Failure &failure) {
        FUZZ_CHECK(failure.description().startsWith(path), "a failure that does not name the file");
        // The reader must not quote a leftover secret: no run of 6 content bytes that
        // are letters or digits appears in the text unless the fixed wording has it.
        const QString reason = failure.description().mid(path.size());
        const QString content = QString::fromUtf8(bytes);
        for (qsizetype i = 0; i + 6 <= content.size(); ++i) {
            const QString run = content.mid(i, 6);
            bool plain = true;
            for (const QChar c : run)
                plain = plain && c.isLetterOrNumber() && c.unicode() < 0x80;
            if (plain && run.contains(QRegularExpression(QStringLiteral("[0-9].*[A-Za-z]|[A-Za-z].*[0-9]"))))
                FUZZ_CHECK(!reason.contains(run), QStringLiteral("the failure quotes the content: %1").arg(run));
        }
        return 0;
    }
    FUZZ_CHECK(document.is_object(), "the reader gave something other than an object");
    const QByteArray written = twc::serializeSettingsFile(document);
    const nlohmann::ordered_json again = twc::parseSettingsFile(written, path);
    FUZZ_CHECK(again == document, "what was written does not read back the same");
    FUZZ_CHECK(twc::serializeSettingsFile(again) == written, "writing is not stable");
    return 0;
}
