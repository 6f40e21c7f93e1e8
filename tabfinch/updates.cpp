#include "updates.h"

namespace tabfinch {

int command_update_gate() { return 0; }  // the update check is not part of this build yet

}  // namespace tabfinch
