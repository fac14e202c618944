#include "platform/core/CaseInsensitive.h"
