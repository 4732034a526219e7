// The file routines, every file access of the engine, gathered for the callers that use
// several: each idea has its own header. Failures raise FileError with a message that names the
// file and the reason.
#pragma once

#include "FileAppend.h"
#include "FileReader.h"
#include "FileRename.h"
#include "FileReplacer.h"
#include "WritingAhead.h"
