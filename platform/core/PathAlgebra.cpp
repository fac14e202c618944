#include "platform/core/PathAlgebra.h"
