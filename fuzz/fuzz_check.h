#pragma once

// A property that must hold for every input: a violation aborts, so libFuzzer keeps the
// input as a crash case.

#include <QString>

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, what)                                                                       \
    do {                                                                                                  \
        if (!(condition)) {                                                                               \
            std::fprintf(stderr, "property violated: %s (%s:%d)\n", qPrintable(QString(what)), __FILE__, __LINE__); \
            std::abort();                                                                                 \
        }                                                                                                 \
    } while (false)
