#include "model/modFormat.h"
