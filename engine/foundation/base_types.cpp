#include "engine/foundation/base_types.h"
