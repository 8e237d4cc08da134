#include "LanRow.h"
