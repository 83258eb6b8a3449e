#include "state/failure.h"

#include <exception>

namespace twc {

QString describeCurrentException()
{
    try {
        throw;
    } catch (const Failure &failure) {
        return failure.description();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

} // namespace twc
