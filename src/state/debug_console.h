#pragma once

// The one place that writes diagnostic lines (stderr). Every line is masked against the
// secrets registered so far, in their plain and URL-encoded forms, before it leaves.

#include <QString>

#include <functional>

namespace twc::debug {

void line(const QString &text);

// Adds a secret (event token, game password, media access token) to the mask list.
void registerSecret(const QString &secret);

// Tests capture the console; nullptr restores stderr.
void setSink(std::function<void(const QString &)> sink);

} // namespace twc::debug
