// The text form of JSON values, read back as callers read ids and ports.
// Input: a JSON text; every value in it is put through textForm.

#include "backend/reply_reading.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>

using nlohmann::ordered_json;

namespace {

void visit(const ordered_json &value)
{
    const QString text = twc::backend::textForm(value);
    switch (value.type()) {
    case ordered_json::value_t::number_integer:
        FUZZ_CHECK(twc::backend::readInteger(text) == value.get<qint64>(), "an integer does not read back: " + text);
        break;
    case ordered_json::value_t::number_unsigned:
        if (value.get<quint64>() <= quint64(std::numeric_limits<qint64>::max()))
            FUZZ_CHECK(twc::backend::readInteger(text) == qint64(value.get<quint64>()), "an integer does not read back: " + text);
        else
            FUZZ_CHECK(!twc::backend::readInteger(text), "an integer above the 64-bit range read: " + text);
        break;
    case ordered_json::value_t::number_float:
        // A real never reads as an integer: 12.0 must not become id 12.
        FUZZ_CHECK(text.contains(u'.') || text.contains(u'e') || text.contains(u'E') || text == u"NaN"
                       || text.endsWith(u"Infinity"),
                   "a real lost its fractional part: " + text);
        FUZZ_CHECK(!twc::backend::readInteger(text), "a real reads as an integer: " + text);
        break;
    case ordered_json::value_t::string:
        FUZZ_CHECK(text.toStdString() == value.get<std::string>(), "a string changed");
        break;
    case ordered_json::value_t::object:
    case ordered_json::value_t::array:
        FUZZ_CHECK(!text.isEmpty(), "an empty rendering");
        for (const auto &inner : value)
            visit(inner);
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const ordered_json value = ordered_json::parse(data, data + size, nullptr, false);
    if (value.is_discarded())
        return 0;
    visit(value);
    return 0;
}
