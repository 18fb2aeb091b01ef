// error_codes.h: the error codes the module raises HalvexError with, by name.
// The library's codes are its own; kNotInModel and kFailedToCreateModel are
// the module's (a handle of another model, a model the library refused).
#pragma once

namespace halvexpy::code {

enum Code : int {
    kOutOfMemory = 10001,
    kNullArgument = 10002,
    kInvalidArgument = 10003,
    kUnknownAttribute = 10004,
    kDataNotAvailable = 10005,
    kIndexOutOfRange = 10006,
    kUnknownParameter = 10007,
    kValueOutOfRange = 10008,
    kCallback = 10011,
    kFileRead = 10012,
    kFileWrite = 10013,
    kNumeric = 10014,
    kIisNotInfeasible = 10015,
    kNotForMip = 10016,
    kOptimizationInProgress = 10017,
    kDuplicates = 10018,
    kQNotPsd = 10020,
    kNetwork = 10022,
    kNotSupported = 10024,
    kExceed2BNonzeros = 10025,
    kInvalidPiecewiseObj = 10026,
    kCloud = 10028,
    kTuneModelTypes = 10031,
    kSecurity = 10032,
    kNotInModel = 20001,
    kFailedToCreateModel = 20002,
    kInternal = 20003,
};

}   // namespace halvexpy::code
