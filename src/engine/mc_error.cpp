#include "engine/mc_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace {

struct ErrorRow {
  int code;
  const char* name;
  const char* text;
};

// Searched in order, first match wins (INPUT_CHANGED and INPUT_AND_OUTPUT_CHANGED share a code).
const ErrorRow kErrorTable[] = {
    {-1179861752, "BSF_NOT_FOUND", "未找到相关比特流处理器"},
    {-558323010, "BUG", "未知内部错误"},
    {-541545794, "BUG2", "未知内部错误"},
    {-1397118274, "BUFFER_TOO_SMALL", "缓冲区过小"},
    {-1128613112, "DECODER_NOT_FOUND", "未找到解码器"},
    {-1296385272, "DEMUXER_NOT_FOUND", "未找到解封装器"},
    {-1129203192, "ENCODER_NOT_FOUND", "未找到编码器"},
    {-541478725, "EOF", "文件读取已结束"},
    {-1414092869, "EXIT", "接收到退出请求"},
    {-542398533, "EXTERNAL", "外部库异常(请调低输出参数比特率、分辨率等重试)"},
    {-1279870712, "FILTER_NOT_FOUND", "未找到过滤器"},
    {-1668179713, "INPUT_CHANGED", "输入内容变更"},
    {-1094995529, "INVALIDDATA", "检测到无效数据输入(检测输入文件)"},
    {-1481985528, "MUXER_NOT_FOUND", "未找到封装器"},
    {-1414549496, "OPTION_NOT_FOUND", "参数设置不合理"},
    {-1668179714, "OUTPUT_CHANGED", "输出内容变更"},
    {-1163346256, "PATCHWELCOME", "未被完美实现，欢迎您到ffmpeg的类库中实现"},
    {-1330794744, "PROTOCOL_NOT_FOUND", "未实现的传输控制协议"},
    {-1381258232, "STREAM_NOT_FOUND", "未找到对应流"},
    {-1313558101, "UNKNOWN", "发生未知错误"},
    {-733130664, "EXPERIMENTAL", "实验性内容出错"},
    {-1668179713, "INPUT_AND_OUTPUT_CHANGED", "输出与输出发生变更"},
    {-808465656, "HTTP_BAD_REQUEST", "Server returned 400 Bad Request"},
    {-825242872, "HTTP_UNAUTHORIZED", "Server returned 401 Unauthorized (authorization failed)"},
    {-858797304, "HTTP_FORBIDDEN", "Server returned 403 Forbidden (access denied)"},
    {-875574520, "HTTP_NOT_FOUND", "Server returned 404 Not Found"},
    {-1482175736, "HTTP_OTHER_4XX", "Server returned 4XX Client Error, but not one of 40{0,1,3,4}"},
    {-1482175992, "HTTP_SERVER_ERROR", "Server returned 5XX Server Error reply"},
    {-7, "E2BIG", "参数列表内容过多"},
    {-13, "EACCES", "权限不足"},
    {-11, "EAGAIN", "资源暂时不可用，请重试"},
    {-9, "EBADF", "无效文件描述符"},
    {-16, "EBUSY", "硬件资源繁忙"},
    {-10, "ECHILD", "无子进程"},
    {-36, "EDEADLK", "避免资源死锁"},
    {-33, "EDOM", "域外数值参数"},
    {-17, "EEXIST", "文件已存在"},
    {-14, "EFAULT", "无效地址"},
    {-27, "EFBIG", "文件过大"},
    {-42, "EILSEQ", "无效字节序列"},
    {-4, "EINTR", "系统中断"},
    {-22, "EINVAL", "无效参数"},
    {-5, "EIO", "IO端口异常"},
    {-21, "EISDIR", "是一个文件夹"},
    {-24, "EMFILE", "文件资源耗尽"},
    {-31, "EMLINK", "连接资源耗尽"},
    {-38, "ENAMETOOLONG", "文件名过长"},
    {-23, "ENFILE", "系统文件资源耗尽"},
    {-19, "ENODEV", "未找到驱动"},
    {-2, "ENOENT", "未找到对应文件或文件夹"},
    {-8, "ENOEXEC", "执行格式错误"},
    {-39, "ENOLCK", "No locks available"},
    {-12, "ENOMEM", "内存不足"},
    {-28, "ENOSPC", "硬件(磁盘)存储空间不足"},
    {-40, "ENOSYS", "未实现逻辑"},
    {-20, "ENOTDIR", "不是一个文件夹"},
    {-41, "ENOTEMPTY", "文件夹非空"},
    {-25, "ENOTTY", "输入输出操作不当"},
    {-6, "ENXIO", "不存在对应驱动跟地址"},
    {-1, "EPERM", "操作不合法"},
    {-32, "EPIPE", "管道中断"},
    {-34, "ERANGE", "返回数据过多"},
    {-30, "EROFS", "只读文件"},
    {-29, "ESPIPE", "无效文件跳转"},
    {-3, "ESRCH", "不存在对应进程"},
    {-18, "EXDEV", "Cross-device link"},
};

static_assert(sizeof(kErrorTable) / sizeof(kErrorTable[0]) == 66);

}  // namespace

std::string ErrorText(int code) {
  for (const auto& row : kErrorTable) {
    if (row.code == code) return row.text;
  }
  char buf[256] = {0};
  av_strerror(code, buf, sizeof(buf) - 1);
  return buf;
}

void SetError(MCErrorInfo& info, int code, const char* where) {
  info.code = code;
  info.text = ErrorText(code);
  info.where = where ? where : "";
}
