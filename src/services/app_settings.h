#pragma once
// Web addresses the menu and the bottom bar open. They are settings: the [Web] group of the
// installation's config.ini may replace each default.
#include <QString>

namespace shell {

struct WebAddresses {
  QString tutorial;
  QString feedback;
  QString website;
  QString customerService;
  QString download;
};

WebAddresses LoadWebAddresses();

}  // namespace shell
