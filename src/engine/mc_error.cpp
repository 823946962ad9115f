/*
 * Turns error codes into user-facing texts and fills MCErrorInfo records with them. ErrorText
 * searches a constant table and falls back to FFmpeg's own description; SetError stores its result
 * beside the code and the place of failure.
 */
#include "engine/mc_error.h"

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

namespace {

// Holds pointers to string literals only, so the table owns nothing and stays valid for the life
// of the program.
struct ErrorRow {
  int code;
  const char* name;
  const char* text;
};

// Rows by name, so each text goes with this platform's number for its error.
#define TAG_ROW(tag, text) {AVERROR_##tag, #tag, text}
// AVERROR turns the errno number into FFmpeg's negative form, while #e keeps the written name: on
// Linux ENOENT gives -2 and "ENOENT".
#define ERRNO_ROW(e, text) {AVERROR(e), #e, text}

// Searched in order, first match wins (INPUT_CHANGED and INPUT_AND_OUTPUT_CHANGED share a code).
const ErrorRow kErrorTable[] = {
    TAG_ROW(BSF_NOT_FOUND, "未找到相关比特流处理器"),
    TAG_ROW(BUG, "未知内部错误"),
    TAG_ROW(BUG2, "未知内部错误"),
    TAG_ROW(BUFFER_TOO_SMALL, "缓冲区过小"),
    TAG_ROW(DECODER_NOT_FOUND, "未找到解码器"),
    TAG_ROW(DEMUXER_NOT_FOUND, "未找到解封装器"),
    TAG_ROW(ENCODER_NOT_FOUND, "未找到编码器"),
    TAG_ROW(EOF, "文件读取已结束"),
    TAG_ROW(EXIT, "接收到退出请求"),
    TAG_ROW(EXTERNAL, "外部库异常(请调低输出参数比特率、分辨率等重试)"),
    TAG_ROW(FILTER_NOT_FOUND, "未找到过滤器"),
    TAG_ROW(INPUT_CHANGED, "输入内容变更"),
    TAG_ROW(INVALIDDATA, "检测到无效数据输入(检测输入文件)"),
    TAG_ROW(MUXER_NOT_FOUND, "未找到封装器"),
    TAG_ROW(OPTION_NOT_FOUND, "参数设置不合理"),
    TAG_ROW(OUTPUT_CHANGED, "输出内容变更"),
    TAG_ROW(PATCHWELCOME, "未被完美实现，欢迎您到ffmpeg的类库中实现"),
    TAG_ROW(PROTOCOL_NOT_FOUND, "未实现的传输控制协议"),
    TAG_ROW(STREAM_NOT_FOUND, "未找到对应流"),
    TAG_ROW(UNKNOWN, "发生未知错误"),
    TAG_ROW(EXPERIMENTAL, "实验性内容出错"),
    {AVERROR_INPUT_CHANGED | AVERROR_OUTPUT_CHANGED, "INPUT_AND_OUTPUT_CHANGED", "输出与输出发生变更"},
    TAG_ROW(HTTP_BAD_REQUEST, "Server returned 400 Bad Request"),
    TAG_ROW(HTTP_UNAUTHORIZED, "Server returned 401 Unauthorized (authorization failed)"),
    TAG_ROW(HTTP_FORBIDDEN, "Server returned 403 Forbidden (access denied)"),
    TAG_ROW(HTTP_NOT_FOUND, "Server returned 404 Not Found"),
    TAG_ROW(HTTP_OTHER_4XX, "Server returned 4XX Client Error, but not one of 40{0,1,3,4}"),
    TAG_ROW(HTTP_SERVER_ERROR, "Server returned 5XX Server Error reply"),
    ERRNO_ROW(E2BIG, "参数列表内容过多"),
    ERRNO_ROW(EACCES, "权限不足"),
    ERRNO_ROW(EAGAIN, "资源暂时不可用，请重试"),
    ERRNO_ROW(EBADF, "无效文件描述符"),
    ERRNO_ROW(EBUSY, "硬件资源繁忙"),
    ERRNO_ROW(ECHILD, "无子进程"),
    ERRNO_ROW(EDEADLK, "避免资源死锁"),
    ERRNO_ROW(EDOM, "域外数值参数"),
    ERRNO_ROW(EEXIST, "文件已存在"),
    ERRNO_ROW(EFAULT, "无效地址"),
    ERRNO_ROW(EFBIG, "文件过大"),
    ERRNO_ROW(EILSEQ, "无效字节序列"),
    ERRNO_ROW(EINTR, "系统中断"),
    ERRNO_ROW(EINVAL, "无效参数"),
    ERRNO_ROW(EIO, "IO端口异常"),
    ERRNO_ROW(EISDIR, "是一个文件夹"),
    ERRNO_ROW(EMFILE, "文件资源耗尽"),
    ERRNO_ROW(EMLINK, "连接资源耗尽"),
    ERRNO_ROW(ENAMETOOLONG, "文件名过长"),
    ERRNO_ROW(ENFILE, "系统文件资源耗尽"),
    ERRNO_ROW(ENODEV, "未找到驱动"),
    ERRNO_ROW(ENOENT, "未找到对应文件或文件夹"),
    ERRNO_ROW(ENOEXEC, "执行格式错误"),
    ERRNO_ROW(ENOLCK, "No locks available"),
    ERRNO_ROW(ENOMEM, "内存不足"),
    ERRNO_ROW(ENOSPC, "硬件(磁盘)存储空间不足"),
    ERRNO_ROW(ENOSYS, "未实现逻辑"),
    ERRNO_ROW(ENOTDIR, "不是一个文件夹"),
    ERRNO_ROW(ENOTEMPTY, "文件夹非空"),
    ERRNO_ROW(ENOTTY, "输入输出操作不当"),
    ERRNO_ROW(ENXIO, "不存在对应驱动跟地址"),
    ERRNO_ROW(EPERM, "操作不合法"),
    ERRNO_ROW(EPIPE, "管道中断"),
    ERRNO_ROW(ERANGE, "返回数据过多"),
    ERRNO_ROW(EROFS, "只读文件"),
    ERRNO_ROW(ESPIPE, "无效文件跳转"),
    ERRNO_ROW(ESRCH, "不存在对应进程"),
    ERRNO_ROW(EXDEV, "Cross-device link"),
};

#undef TAG_ROW
#undef ERRNO_ROW

// A row added or removed must be matched by a change of this number, so the build stops when the
// table changes by accident.
static_assert(sizeof(kErrorTable) / sizeof(kErrorTable[0]) == 66);

}  // namespace

// A linear search is enough, as it runs only on failures. When two rows share a code, the upper
// one supplies the text.
std::string ErrorText(int code) {
  for (const auto& row : kErrorTable) {
    if (row.code == code) return row.text;
  }
  // The buffer starts zeroed and its last byte is withheld from av_strerror, so the result is
  // terminated in any case. For a code FFmpeg does not know either, av_strerror writes a generic
  // text.
  char buf[256] = {0};
  av_strerror(code, buf, sizeof(buf) - 1);
  return buf;
}

// Overwrites code, text and where but leaves file alone. Callers with a more exact text must set
// it after this call.
void SetError(MCErrorInfo& info, int code, const char* where) {
  info.code = code;
  // RunJob and StateError take a non-empty text as the sign of a failure, so text has to be filled
  // along with the code.
  info.text = ErrorText(code);
  // A std::string must not be built from a null pointer.
  info.where = where ? where : "";
}
