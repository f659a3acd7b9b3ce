/*
 * Maps stored severity texts to client-visible numbers; any unknown text gives 0.
 */
#include "omc/omc_type.h"

namespace omc {

std::int32_t OrigSeverity(std::string_view severity) noexcept {
  if (severity == "Critical") return 1;
  if (severity == "Major") return 2;
  if (severity == "Minor") return 3;
  if (severity == "Warning") return 4;
  return 0;
}

}  // namespace omc
