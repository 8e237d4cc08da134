#pragma once

#include <QString>

// What the operating system says about itself, in the words the maker's
// services expect (os name, version, architecture).
namespace Platform {

struct SystemDescription
{
    QString os;
    QString version;
    QString architecture;
};

// Implemented once per platform (linux/, windows/).
SystemDescription DescribeSystem();
// The file name suffix of loadable plug-ins, with its dot.
QString PluginSuffix();

// The mappings behind DescribeSystem, kept apart from the system calls so that
// every platform's rules can be checked anywhere.
QString LinuxVersion(const QString& kernelRelease);
QString LinuxArchitecture(const QString& cpuArchitecture);
QString WindowsVersion(int major, int minor);
QString WindowsArchitecture(bool wow64);

} // namespace Platform
