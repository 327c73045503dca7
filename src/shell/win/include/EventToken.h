// The web view SDK's header asks for "EventToken.h"; MinGW-w64 ships the same declarations as
// <eventtoken.h>, and its file names are case-sensitive on the build machine.
#pragma once
#include <eventtoken.h>
