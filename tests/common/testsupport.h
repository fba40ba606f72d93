#pragma once
// Small helpers shared by the test programs.
#include <QString>
#include <functional>

// The message of the EBrenvo that fn throws, or an empty text when it throws none.
QString ErrorOf(const std::function<void()> &fn);
