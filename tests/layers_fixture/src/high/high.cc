#include "parsum/low/low.h"
