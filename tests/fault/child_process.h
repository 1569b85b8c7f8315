#pragma once
// Moved to support/child_process.h; kept only for store_faults_test.cpp, which still includes
// this path.
#include "support/child_process.h"
