#pragma once

// Outcome of checking a content file against its ".md5" companion.
namespace ValidationError {

enum Code
{
    NoError = 0,
    NotValidated = 2,
    Aborted = 3,
    FileMissing = 4,
    Md5FileUnreadable = 5,
    Md5FileInvalid = 6,
    FileUnreadable = 7,
    Md5Mismatch = 8
};

} // namespace ValidationError
