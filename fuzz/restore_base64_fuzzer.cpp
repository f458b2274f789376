// Hostile base64 records (type 8) in an otherwise sound container.
#include "restore_in_child.h"

TARNOSK_RECORD_FUZZER(8)
