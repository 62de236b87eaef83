#include "render/modFormat.h"
