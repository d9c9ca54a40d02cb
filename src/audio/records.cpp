// Names of the enumerations.
#include "audio/records.h"

namespace sonvexa::audio {

// The enumerator's number is the index, so kTargetNames must keep the enumerators' order; at()
// throws std::out_of_range for any other number.
std::string_view name_of(Target target) {
    return kTargetNames.at(static_cast<std::size_t>(target));
}
std::string_view name_of(Effect effect) {
    return kEffectNames.at(static_cast<std::size_t>(effect));
}
std::string_view name_of(Parameter parameter) {
    return kParameterNames.at(static_cast<std::size_t>(parameter));
}

}  // namespace sonvexa::audio
