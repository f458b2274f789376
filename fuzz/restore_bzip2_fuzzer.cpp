// Hostile bzip2 records (type 9) in an otherwise sound container.
#include "restore_in_child.h"

TARNOSK_RECORD_FUZZER(9)
