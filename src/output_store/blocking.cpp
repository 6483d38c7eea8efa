#include "output_store/blocking.h"

#include <boost/asio/thread_pool.hpp>

namespace fernquill::output_store {

boost::asio::any_io_executor blocking_executor() {
  static boost::asio::thread_pool pool(4);
  return pool.get_executor();
}

}  // namespace fernquill::output_store
