#include "DiContainer.h"

namespace Quellon::Utilities {

// Function-local statics: built on first use, whichever module asks first, and shared by the
// whole process because only this library defines them.
DiContainer::InstanceMap& DiContainer::GetInstanceMap() {
    static InstanceMap instances;
    return instances;
}

DiContainer::FactoryMap& DiContainer::GetFactoryMap() {
    static FactoryMap factories;
    return factories;
}

void DiContainer::Clear() {
    GetInstanceMap().Clear();
    GetFactoryMap().Clear();
}

}  // namespace Quellon::Utilities
