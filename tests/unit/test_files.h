#pragma once
// Small file helpers for tests that run in their own scratch drive (the working directory).
#include <string>

std::string ReadBytes(const std::string& path);  // empty when the file is missing
void WriteBytes(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
void RemoveTree(const std::string& path);  // a file or a directory with everything in it
void MakeDirectories(const std::string& path);
