#pragma once
// The link test's datagram: this tag, then zeros, linkTestSendLength bytes in all
// (extendedSendLength with Extended_Buffer_Size=true). No platform header, so that the readers
// of the datagram built for the build machine take the tag from here too.
constexpr float testSourceTag = 9999.0f;  // where the plug-in's record carries 306.0
