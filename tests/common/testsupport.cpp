#include "testsupport.h"

#include "core/util/errors.h"

QString ErrorOf(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const EBrenvo &e) {
        return e.message();
    }
    return QString();
}
