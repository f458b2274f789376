// Hostile jpg records (type 6) in an otherwise sound container.
#include "restore_in_child.h"

TARNOSK_RECORD_FUZZER(6)
