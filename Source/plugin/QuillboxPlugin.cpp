// The bundle's entry: its classes are in the runtime as soon as the host
// loads it, so the host can find the principal class by name.

#include "HVQuillboxBundle.h"

namespace {

[[gnu::constructor]] void registerQuillboxClasses() {
    HVQuillboxBundle::registerClasses();
}

} // namespace
