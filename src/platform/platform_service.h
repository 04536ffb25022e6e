#pragma once

namespace tolvane {

// Base of every replaceable platform service.
//
// Product code reaches a service through `Service::shared()`, which returns the Linux
// implementation unless a test installed a replacement with `setShared()`. Each service's .cpp
// defines `systemInstance()` for its interface.
template <class Interface>
class PlatformService {
 public:
  static Interface& shared() {
    Interface* replacement = slot();
    return replacement ? *replacement : systemInstance();
  }

  // Installs a replacement (not owned); nullptr restores the system implementation.
  static void setShared(Interface* replacement) { slot() = replacement; }

 protected:
  PlatformService() = default;
  ~PlatformService() = default;

 private:
  static Interface& systemInstance();
  static Interface*& slot() {
    static Interface* replacement = nullptr;
    return replacement;
  }
};

}  // namespace tolvane
