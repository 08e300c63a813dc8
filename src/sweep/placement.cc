#include "parsum/sweep/placement.h"
// Placeholder until the placement is built.
