// Hostile gif records (type 5) in an otherwise sound container.
#include "restore_in_child.h"

TARNOSK_RECORD_FUZZER(5)
