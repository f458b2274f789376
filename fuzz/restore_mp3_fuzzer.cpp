// Hostile mp3 records (type 10) in an otherwise sound container.
#include "restore_in_child.h"

TARNOSK_RECORD_FUZZER(10)
