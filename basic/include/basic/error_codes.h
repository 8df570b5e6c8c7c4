#pragma once
// The library's result codes: 0 for success, otherwise the number Windows gives the failure, or
// one of the library's own numbers beside them. Code and tests name them only through these
// constants; Internet errors of a transfer are platform::http's.
#include <cstdint>

// Win32 error numbers.
constexpr uint32_t kBasErrorInvalidFunction = 1;
constexpr uint32_t kBasErrorFileNotFound = 2;
constexpr uint32_t kBasErrorPathNotFound = 3;
constexpr uint32_t kBasErrorAccessDenied = 5;
constexpr uint32_t kBasErrorInvalidHandle = 6;
constexpr uint32_t kBasErrorNotEnoughMemory = 8;
constexpr uint32_t kBasErrorBadFormat = 11;
constexpr uint32_t kBasErrorInvalidData = 13;
constexpr uint32_t kBasErrorNotReady = 21;
constexpr uint32_t kBasErrorWriteFault = 29;
constexpr uint32_t kBasErrorReadFault = 30;
constexpr uint32_t kBasErrorGenFailure = 31;
constexpr uint32_t kBasErrorSharingViolation = 32;
constexpr uint32_t kBasErrorHandleEof = 38;
constexpr uint32_t kBasErrorInvalidParameter = 87;
constexpr uint32_t kBasErrorOpenFailed = 110;
constexpr uint32_t kBasErrorDiskFull = 112;
constexpr uint32_t kBasErrorInsufficientBuffer = 122;
constexpr uint32_t kBasErrorModNotFound = 126;
constexpr uint32_t kBasErrorNegativeSeek = 131;
constexpr uint32_t kBasErrorDirNotEmpty = 145;
constexpr uint32_t kBasErrorFileTooLarge = 223;
constexpr uint32_t kBasErrorAlreadyExists = 183;
constexpr uint32_t kBasErrorFilenameExcedRange = 206;
constexpr uint32_t kBasErrorMoreData = 234;
constexpr uint32_t kBasErrorDirectory = 267; // the name is not a folder
constexpr uint32_t kBasErrorIoDevice = 1117;
constexpr uint32_t kBasErrorCancelledByUser = 1223;
constexpr uint32_t kBasErrorAlreadyInitialized = 1247;
constexpr uint32_t kBasErrorInternal = 1359;
constexpr uint32_t kBasErrorTimeout = 1460;
constexpr uint32_t kBasErrorCantResolveFilename = 1921;
constexpr uint32_t kBasErrorEmpty = 4306;

// The library's own results.
constexpr uint32_t kBasErrorNothingFound = 635; // nothing usable: no stamp, an empty file, an unexpected status
constexpr uint32_t kBasErrorNoVersion = 777;
constexpr uint32_t kBasErrorNotInitialized = 11002; // no download session
constexpr uint32_t kBasErrorCancelled = 11006;      // a task or download stopped on request
constexpr uint32_t kBasErrorStorageInUse = 11010;
constexpr uint32_t kBasErrorNoInterface = 11016;
constexpr uint32_t kBasErrorXml = 11030; // any XML failure

// HTTP statuses of a finished download.
constexpr uint32_t kBasErrorHttpProxyAuthentication = 11021; // 407
constexpr uint32_t kBasErrorHttpUnauthorized = 11022;        // 401
constexpr uint32_t kBasErrorHttpNotAcceptable = 11023;       // 406
constexpr uint32_t kBasErrorHttpMethodNotAllowed = 11024;    // 405
constexpr uint32_t kBasErrorHttpPreconditionFailed = 11025;  // 412
constexpr uint32_t kBasErrorHttpNotFound = 20008;            // 404
constexpr uint32_t kBasErrorHttpConflict = 20009;            // 409
