// A plug-in whose start-up fails the way a damaged machine can make one fail.

#include "objc/Bridge.h"

#include <new>

namespace {

void failToStart() {
    throw std::bad_alloc();
}

struct FailingBundleRegistration {
    FailingBundleRegistration() {
        objc::bridge<objc::Object>("FailingBundle").classMethod("initialize", &failToStart);
    }
} registration;

} // namespace
