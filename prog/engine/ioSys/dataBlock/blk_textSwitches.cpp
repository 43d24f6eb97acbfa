// Process-wide switches that the text writers read.
#include <ioSys/tmv_dataBlock.h>

bool DataBlock::parseCommentsAsParams = false;
bool DataBlock::writeOneParamBlockCompact = false;
