<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Kelvora</name>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>正在停止…</source>
        <translation>Stopping…</translation>
    </message>
    <message>
        <source>打开文件夹</source>
        <translation>Open folder</translation>
    </message>
    <message>
        <source>打开文件</source>
        <translation>Open file</translation>
    </message>
    <message>
        <source>驱动器</source>
        <translation>Drive</translation>
    </message>
    <message>
        <source>文件夹</source>
        <translation>Folder</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source> 文件</source>
        <translation> File</translation>
    </message>
    <message>
        <source>字体样式</source>
        <translation>Font style</translation>
    </message>
    <message>
        <source>颜色</source>
        <translation>Colour</translation>
    </message>
    <message>
        <source>正在加载</source>
        <translation>Loading</translation>
    </message>
    <message>
        <source>正在处理</source>
        <translation>Working</translation>
    </message>
    <message>
        <source>视频去水印</source>
        <translation>Remove from videos</translation>
    </message>
    <message>
        <source>视频加水印</source>
        <translation>Watermark videos</translation>
    </message>
    <message>
        <source>图片去水印</source>
        <translation>Remove from photos</translation>
    </message>
    <message>
        <source>图片加水印</source>
        <translation>Watermark photos</translation>
    </message>
    <message>
        <source>在右侧预览中选择文件进行编辑</source>
        <translation>Choose a file in the preview on the right to edit it</translation>
    </message>
    <message>
        <source>输出目录</source>
        <translation>Output folder</translation>
    </message>
    <message>
        <source>源文件目录</source>
        <translation>Source folder</translation>
    </message>
    <message>
        <source>自定义目录</source>
        <translation>Custom folder</translation>
    </message>
    <message>
        <source>更改路径</source>
        <translation>Change folder</translation>
    </message>
    <message>
        <source>导出时去除照片信息（含位置）</source>
        <translation>Strip photo info on export (incl. location)</translation>
    </message>
    <message>
        <source>不保留相机信息、拍摄时间、GPS位置、版权等照片信息</source>
        <translation>Drops camera details, capture time, GPS location, copyright and other photo info</translation>
    </message>
    <message>
        <source>文件名，如 {name}_wm</source>
        <translation>Name, e.g. {name}_wm</translation>
    </message>
    <message>
        <source>默认：原文件名+随机数；可用 {name}_wm、{date}、{index:3}</source>
        <translation>Default: source name + random number; you can use {name}_wm, {date}, {index:3}</translation>
    </message>
    <message>
        <source>导出路径的文件夹已不存在,请重新选择</source>
        <translation>The output folder no longer exists. Please choose another.</translation>
    </message>
    <message>
        <source>请对文件进行处理后进行导出!</source>
        <translation>Edit the files before exporting them!</translation>
    </message>
    <message>
        <source>有正在处理文件，确定要返回首页么？</source>
        <translation>Files are still being processed. Go back to the home page anyway?</translation>
    </message>
    <message>
        <source>正在进行处理，确定要删除文件吗？</source>
        <translation>Processing is under way. Remove the file anyway?</translation>
    </message>
    <message>
        <source>无法打开该图片：%1</source>
        <translation>Cannot open this photo: %1</translation>
    </message>
    <message>
        <source>拖动工具</source>
        <translation>Move</translation>
    </message>
    <message>
        <source>矩形工具</source>
        <translation>Rectangle</translation>
    </message>
    <message>
        <source>画笔</source>
        <translation>Brush</translation>
    </message>
    <message>
        <source>橡皮擦</source>
        <translation>Eraser</translation>
    </message>
    <message>
        <source>放大</source>
        <translation>Zoom in</translation>
    </message>
    <message>
        <source>缩小</source>
        <translation>Zoom out</translation>
    </message>
    <message>
        <source>实际大小</source>
        <translation>Actual size</translation>
    </message>
    <message>
        <source>适应窗口</source>
        <translation>Fit to window</translation>
    </message>
    <message>
        <source>撤销</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>导入蒙版</source>
        <translation>Import mask</translation>
    </message>
    <message>
        <source>导入黑白蒙版图片，白色区域将被去除</source>
        <translation>Import a black-and-white mask; the white areas are removed</translation>
    </message>
    <message>
        <source>自动识别水印</source>
        <translation>Find watermark</translation>
    </message>
    <message>
        <source>在所有图片中查找相同位置的水印，并框选在当前图片上</source>
        <translation>Looks for a watermark in the same place in all photos and marks it on this photo</translation>
    </message>
    <message>
        <source>工具大小</source>
        <translation>Tool size</translation>
    </message>
    <message>
        <source>精细修复</source>
        <translation>Fine repair</translation>
    </message>
    <message>
        <source>从标记周围复制纹理来填补，效果更自然，处理较慢</source>
        <translation>Fills in with texture copied from around the mark: more natural, but slower</translation>
    </message>
    <message>
        <source>半透明水印还原</source>
        <translation>Restore under translucent mark</translation>
    </message>
    <message>
        <source>还原半透明水印下的原图，而不是重新填补；多张带相同水印的图片一起处理效果最好</source>
        <translation>Recovers the picture under a translucent watermark instead of filling it in; works best on several photos with the same mark</translation>
    </message>
    <message>
        <source>查看去除效果</source>
        <translation>Show result</translation>
    </message>
    <message>
        <source>点击切换去除后的效果，按住则松开即还原（空格键）</source>
        <translation>Click to switch to the cleaned photo; hold to see it until you let go (Space)</translation>
    </message>
    <message>
        <source>应用到全部</source>
        <translation>Apply to all</translation>
    </message>
    <message>
        <source>文件分辨率相同，效果更佳！</source>
        <translation>Works best when the files have the same resolution!</translation>
    </message>
    <message>
        <source>图片</source>
        <translation>Photos</translation>
    </message>
    <message>
        <source>正在查找水印…</source>
        <translation>Looking for the watermark…</translation>
    </message>
    <message>
        <source>正在分析水印…</source>
        <translation>Analysing the watermark…</translation>
    </message>
    <message>
        <source>请先在图片上框选或涂抹要去除的区域</source>
        <translation>First mark the area to remove on the photo with a box or the brush</translation>
    </message>
    <message>
        <source>无法读取蒙版：%1</source>
        <translation>Cannot read the mask: %1</translation>
    </message>
    <message>
        <source>蒙版中没有白色（要去除）的区域</source>
        <translation>The mask has no white area (nothing to remove)</translation>
    </message>
    <message>
        <source>未识别到水印，请手动框选或涂抹要去除的区域</source>
        <translation>No watermark found. Mark the area to remove with a box or the brush.</translation>
    </message>
    <message>
        <source>水印图片无法写入，该视频未导出</source>
        <translation>The watermark picture could not be written; this video was not exported</translation>
    </message>
    <message>
        <source>点击“选择框”，在右侧视频上拖动鼠标框出要去除的水印，可连续框选多处</source>
        <translation>Click &quot;Select box&quot;, then drag over the video on the right to box the watermark to remove. You can box several places.</translation>
    </message>
    <message>
        <source>选择框</source>
        <translation>Select box</translation>
    </message>
    <message>
        <source>预览去除效果</source>
        <translation>Preview removal</translation>
    </message>
    <message>
        <source>请先在视频上框选要去除的区域</source>
        <translation>First box the area to remove on the video</translation>
    </message>
    <message>
        <source>视频出错，不能播放</source>
        <translation>This video has an error and cannot play</translation>
    </message>
    <message>
        <source>视频错误</source>
        <translation>Video error</translation>
    </message>
    <message>
        <source>播放器出错</source>
        <translation>Player error</translation>
    </message>
    <message>
        <source>保存为模板</source>
        <translation>Save as template</translation>
    </message>
    <message>
        <source>使用模板</source>
        <translation>Use template</translation>
    </message>
    <message>
        <source>文字水印</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>图片水印</source>
        <translation>Picture</translation>
    </message>
    <message>
        <source>水印列表</source>
        <translation>Watermarks</translation>
    </message>
    <message>
        <source>位置</source>
        <translation>Position</translation>
    </message>
    <message>
        <source>自定义</source>
        <translation>Custom</translation>
    </message>
    <message>
        <source>平铺 </source>
        <translation>Tile </translation>
    </message>
    <message>
        <source>九宫格 </source>
        <translation>Grid </translation>
    </message>
    <message>
        <source>边距</source>
        <translation>Margin</translation>
    </message>
    <message>
        <source>像素</source>
        <translation>px</translation>
    </message>
    <message>
        <source>左右 </source>
        <translation>X </translation>
    </message>
    <message>
        <source>上下 </source>
        <translation>Y </translation>
    </message>
    <message>
        <source>大小随每个文件缩放（按宽高比例）</source>
        <translation>Scale to each file (by width and height)</translation>
    </message>
    <message>
        <source>文字高度、图片宽度按当前文件的比例用到每个文件</source>
        <translation>Text height and picture width keep their share of this file&apos;s size on every file</translation>
    </message>
    <message>
        <source>水印文字</source>
        <translation>Watermark text</translation>
    </message>
    <message>
        <source>再次添加</source>
        <translation>Add another</translation>
    </message>
    <message>
        <source>请输入水印文字</source>
        <translation>Type the watermark text</translation>
    </message>
    <message>
        <source>字体</source>
        <translation>Font</translation>
    </message>
    <message>
        <source>旋转角度</source>
        <translation>Rotation</translation>
    </message>
    <message>
        <source>度</source>
        <translation>°</translation>
    </message>
    <message>
        <source>透明度</source>
        <translation>Opacity</translation>
    </message>
    <message>
        <source>图片大小</source>
        <translation>Picture size</translation>
    </message>
    <message>
        <source>暂无水印</source>
        <translation>No watermarks yet</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>确定要删除水印吗？</source>
        <translation>Delete this watermark?</translation>
    </message>
    <message>
        <source>无法识别该文件格式</source>
        <translation>Unrecognised file format</translation>
    </message>
    <message>
        <source>请先在当前文件上添加水印，再保存为模板</source>
        <translation>Add a watermark to this file first, then save it as a template</translation>
    </message>
    <message>
        <source>模板已保存</source>
        <translation>Template saved</translation>
    </message>
    <message>
        <source>该模板无法使用：</source>
        <translation>This template cannot be used: </translation>
    </message>
    <message>
        <source>与原视频一致</source>
        <translation>Same as source</translation>
    </message>
    <message>
        <source>较小文件</source>
        <translation>Smaller file</translation>
    </message>
    <message>
        <source>自定义码率</source>
        <translation>Custom bit rate</translation>
    </message>
    <message>
        <source>输出画质</source>
        <translation>Output quality</translation>
    </message>
    <message>
        <source>只处理所选时间段，保留完整视频</source>
        <translation>Only process the chosen range, keep the whole video</translation>
    </message>
    <message>
        <source>处理时间段</source>
        <translation>Time range</translation>
    </message>
    <message>
        <source>开始时间</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>结束时间</source>
        <translation>End</translation>
    </message>
    <message>
        <source>当前位置</source>
        <translation>Now</translation>
    </message>
    <message>
        <source>开始时间不早于结束时间，该视频未导出</source>
        <translation>The start is not before the end; this video was not exported</translation>
    </message>
    <message>
        <source>设为当前播放位置</source>
        <translation>Set to the current playing position</translation>
    </message>
    <message>
        <source>模板名称：</source>
        <translation>Template name:</translation>
    </message>
    <message>
        <source>使用</source>
        <translation>Use</translation>
    </message>
    <message>
        <source>重命名</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>重命名模板</source>
        <translation>Rename template</translation>
    </message>
    <message>
        <source>确定要删除该模板吗？</source>
        <translation>Delete this template?</translation>
    </message>
    <message>
        <source>还没有模板：在设计好水印后点击“保存为模板”</source>
        <translation>No templates yet: design a watermark, then click &quot;Save as template&quot;</translation>
    </message>
    <message>
        <source>快速导入视频，支持各种视频文件</source>
        <translation>Import videos quickly; all common video files are supported</translation>
    </message>
    <message>
        <source>快速导入图片，支持JPG、PNG、BMP等格式</source>
        <translation>Import photos quickly; JPG, PNG, BMP and more are supported</translation>
    </message>
    <message>
        <source>联系客服</source>
        <translation>Contact support</translation>
    </message>
    <message>
        <source>无法打开这些文件：它们不是可处理的图片或视频</source>
        <translation>Cannot open these files: they are not photos or videos Kelvora can process</translation>
    </message>
    <message>
        <source>这些文件中既有图片也有视频，请选择要处理的一类</source>
        <translation>These files include both photos and videos. Choose which to process.</translation>
    </message>
    <message>
        <source>视频</source>
        <translation>Videos</translation>
    </message>
    <message>
        <source>请选择处理这些图片的功能</source>
        <translation>What would you like to do with these photos?</translation>
    </message>
    <message>
        <source>请选择处理这些视频的功能</source>
        <translation>What would you like to do with these videos?</translation>
    </message>
    <message numerus="yes">
        <source>恭喜您，已为您成功处理%1个文件。</source>
        <translation>
            <numerusform>Done! %1 file was processed successfully.</numerusform>
            <numerusform>Done! %1 files were processed successfully.</numerusform>
        </translation>
    </message>
    <message>
        <source>文件导出失败，如需帮助请联系客服！</source>
        <translation>Export failed. Contact support if you need help!</translation>
    </message>
    <message>
        <source>文件未保存，是否退出软件？</source>
        <translation>Your work is not saved. Quit anyway?</translation>
    </message>
    <message>
        <source>编辑内容将被删除，确定重新上传图片/视频？</source>
        <translation>Your edits will be deleted. Upload photos/videos again?</translation>
    </message>
    <message>
        <source>版本号：v2.0.0</source>
        <translation>Version v2.0.0</translation>
    </message>
    <message>
        <source>正在导入文件</source>
        <translation>Importing files</translation>
    </message>
    <message>
        <source>正在导入文件，请稍候再添加</source>
        <translation>Files are being imported. Please wait before adding more.</translation>
    </message>
    <message>
        <source>菜单</source>
        <translation>Menu</translation>
    </message>
    <message>
        <source>最小化</source>
        <translation>Minimise</translation>
    </message>
    <message>
        <source>最大化</source>
        <translation>Maximise</translation>
    </message>
    <message>
        <source>还原</source>
        <translation>Restore</translation>
    </message>
    <message>
        <source>软件教程</source>
        <translation>Tutorial</translation>
    </message>
    <message>
        <source>问题反馈</source>
        <translation>Feedback</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>关于我们</source>
        <translation>About us</translation>
    </message>
    <message>
        <source>官方网站</source>
        <translation>Website</translation>
    </message>
    <message>
        <source>在线客服</source>
        <translation>Online support</translation>
    </message>
    <message>
        <source>软件升级</source>
        <translation>Upgrade</translation>
    </message>
    <message>
        <source>选择功能，开始处理</source>
        <translation>Choose what to do</translation>
    </message>
    <message>
        <source>框选水印区，可批量去水</source>
        <translation>Box the watermark and remove it</translation>
    </message>
    <message>
        <source>印，一件快速操作去水印</source>
        <translation>from many videos in one go</translation>
    </message>
    <message>
        <source>支持视频中加文字和图片水</source>
        <translation>Add text and picture watermarks</translation>
    </message>
    <message>
        <source>印，多个位置同时加水印</source>
        <translation>to videos, in several places at once</translation>
    </message>
    <message>
        <source>框选图片水印区，可批量去</source>
        <translation>Box the watermark and remove it</translation>
    </message>
    <message>
        <source>水印，一件快速操作去水印</source>
        <translation>from many photos in one go</translation>
    </message>
    <message>
        <source>可添加文字和照片水印，多个</source>
        <translation>Add text and picture watermarks</translation>
    </message>
    <message>
        <source>位置同时加水印</source>
        <translation>to photos, in several places at once</translation>
    </message>
    <message>
        <source>‹ 返回</source>
        <translation>‹ Back</translation>
    </message>
    <message>
        <source>进入编辑</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>添加文件夹</source>
        <translation>Add folder</translation>
    </message>
    <message>
        <source>添加文件</source>
        <translation>Add files</translation>
    </message>
    <message>
        <source>点击或拖拽文件到这里上传</source>
        <translation>Click, or drop files here to upload them</translation>
    </message>
    <message>
        <source>开始导出</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>预览区域</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>清空列表</source>
        <translation>Clear list</translation>
    </message>
    <message>
        <source>下载软件</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>检测到程序不完整，请重新下载安装！</source>
        <translation>The program is incomplete. Please download and install it again!</translation>
    </message>
    <message>
        <source>未找到相关比特流处理器</source>
        <translation>Bitstream filter not found</translation>
    </message>
    <message>
        <source>未知内部错误</source>
        <translation>Unknown internal error</translation>
    </message>
    <message>
        <source>缓冲区过小</source>
        <translation>Buffer too small</translation>
    </message>
    <message>
        <source>未找到解码器</source>
        <translation>Decoder not found</translation>
    </message>
    <message>
        <source>未找到解封装器</source>
        <translation>Demuxer not found</translation>
    </message>
    <message>
        <source>未找到编码器</source>
        <translation>Encoder not found</translation>
    </message>
    <message>
        <source>文件读取已结束</source>
        <translation>End of file</translation>
    </message>
    <message>
        <source>接收到退出请求</source>
        <translation>Exit requested</translation>
    </message>
    <message>
        <source>外部库异常(请调低输出参数比特率、分辨率等重试)</source>
        <translation>External library error (try again with a lower bit rate, resolution etc.)</translation>
    </message>
    <message>
        <source>未找到过滤器</source>
        <translation>Filter not found</translation>
    </message>
    <message>
        <source>输入内容变更</source>
        <translation>Input changed</translation>
    </message>
    <message>
        <source>检测到无效数据输入(检测输入文件)</source>
        <translation>Invalid data found (check the input file)</translation>
    </message>
    <message>
        <source>未找到封装器</source>
        <translation>Muxer not found</translation>
    </message>
    <message>
        <source>参数设置不合理</source>
        <translation>Unsuitable option settings</translation>
    </message>
    <message>
        <source>输出内容变更</source>
        <translation>Output changed</translation>
    </message>
    <message>
        <source>未被完美实现，欢迎您到ffmpeg的类库中实现</source>
        <translation>Not yet implemented in FFmpeg; patches welcome</translation>
    </message>
    <message>
        <source>未实现的传输控制协议</source>
        <translation>Protocol not found</translation>
    </message>
    <message>
        <source>未找到对应流</source>
        <translation>Stream not found</translation>
    </message>
    <message>
        <source>发生未知错误</source>
        <translation>Unknown error</translation>
    </message>
    <message>
        <source>实验性内容出错</source>
        <translation>Experimental feature failed</translation>
    </message>
    <message>
        <source>输出与输出发生变更</source>
        <translation>Input and output changed</translation>
    </message>
    <message>
        <source>参数列表内容过多</source>
        <translation>Argument list too long</translation>
    </message>
    <message>
        <source>权限不足</source>
        <translation>Permission denied</translation>
    </message>
    <message>
        <source>资源暂时不可用，请重试</source>
        <translation>Resource temporarily unavailable; please try again</translation>
    </message>
    <message>
        <source>无效文件描述符</source>
        <translation>Bad file descriptor</translation>
    </message>
    <message>
        <source>硬件资源繁忙</source>
        <translation>Device or resource busy</translation>
    </message>
    <message>
        <source>无子进程</source>
        <translation>No child processes</translation>
    </message>
    <message>
        <source>避免资源死锁</source>
        <translation>Resource deadlock avoided</translation>
    </message>
    <message>
        <source>域外数值参数</source>
        <translation>Numerical argument out of domain</translation>
    </message>
    <message>
        <source>文件已存在</source>
        <translation>File exists</translation>
    </message>
    <message>
        <source>无效地址</source>
        <translation>Bad address</translation>
    </message>
    <message>
        <source>文件过大</source>
        <translation>File too large</translation>
    </message>
    <message>
        <source>无效字节序列</source>
        <translation>Invalid byte sequence</translation>
    </message>
    <message>
        <source>系统中断</source>
        <translation>Interrupted system call</translation>
    </message>
    <message>
        <source>无效参数</source>
        <translation>Invalid argument</translation>
    </message>
    <message>
        <source>IO端口异常</source>
        <translation>Input/output error</translation>
    </message>
    <message>
        <source>是一个文件夹</source>
        <translation>Is a folder</translation>
    </message>
    <message>
        <source>文件资源耗尽</source>
        <translation>Too many open files</translation>
    </message>
    <message>
        <source>连接资源耗尽</source>
        <translation>Too many links</translation>
    </message>
    <message>
        <source>文件名过长</source>
        <translation>File name too long</translation>
    </message>
    <message>
        <source>系统文件资源耗尽</source>
        <translation>Too many open files in system</translation>
    </message>
    <message>
        <source>未找到驱动</source>
        <translation>No such device</translation>
    </message>
    <message>
        <source>未找到对应文件或文件夹</source>
        <translation>No such file or folder</translation>
    </message>
    <message>
        <source>执行格式错误</source>
        <translation>Exec format error</translation>
    </message>
    <message>
        <source>内存不足</source>
        <translation>Out of memory</translation>
    </message>
    <message>
        <source>硬件(磁盘)存储空间不足</source>
        <translation>No space left on the disk</translation>
    </message>
    <message>
        <source>未实现逻辑</source>
        <translation>Function not implemented</translation>
    </message>
    <message>
        <source>不是一个文件夹</source>
        <translation>Not a folder</translation>
    </message>
    <message>
        <source>文件夹非空</source>
        <translation>Folder not empty</translation>
    </message>
    <message>
        <source>输入输出操作不当</source>
        <translation>Inappropriate input/output control</translation>
    </message>
    <message>
        <source>不存在对应驱动跟地址</source>
        <translation>No such device or address</translation>
    </message>
    <message>
        <source>操作不合法</source>
        <translation>Operation not permitted</translation>
    </message>
    <message>
        <source>管道中断</source>
        <translation>Broken pipe</translation>
    </message>
    <message>
        <source>返回数据过多</source>
        <translation>Result too large</translation>
    </message>
    <message>
        <source>只读文件</source>
        <translation>Read-only file system</translation>
    </message>
    <message>
        <source>无效文件跳转</source>
        <translation>Illegal seek</translation>
    </message>
    <message>
        <source>不存在对应进程</source>
        <translation>No such process</translation>
    </message>
    <message>
        <source>不是普通文件</source>
        <translation>Not a regular file</translation>
    </message>
    <message>
        <source>输入文件在读取时被截短</source>
        <translation>The input file was truncated while being read</translation>
    </message>
    <message>
        <source>没有视频画面，不能合并</source>
        <translation>No video picture; cannot merge</translation>
    </message>
    <message>
        <source>初始化播放器失败</source>
        <translation>Could not start the player</translation>
    </message>
    <message>
        <source>视频文件不完整，只能播放到这里</source>
        <translation>The video file is incomplete and can only play up to here</translation>
    </message>
    <message>
        <source>没有可用的声音设备，视频将无声播放</source>
        <translation>No sound device available; the video plays without sound</translation>
    </message>
    <message>
        <source>未知</source>
        <translation>Unknown</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message numerus="yes">
        <source>另有%1个文件无法导入</source>
        <translation>
            <numerusform>%1 more file could not be imported</numerusform>
            <numerusform>%1 more files could not be imported</numerusform>
        </translation>
    </message>
    <message>
        <source>此目录下没有可识别的文件格式</source>
        <translation>This folder holds no file in a recognised format</translation>
    </message>
    <message>
        <source>没有可识别的文件格式</source>
        <translation>No file in a recognised format</translation>
    </message>
    <message numerus="yes">
        <source>此目录下已过滤%1个不支持的文件格式或已经存在的文件!</source>
        <translation>
            <numerusform>%1 file in this folder was left out: unsupported format or already listed!</numerusform>
            <numerusform>%1 files in this folder were left out: unsupported format or already listed!</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>已为您过滤%1个无法识别或已经存在的文件</source>
        <translation>
            <numerusform>%1 file was left out: unrecognised or already listed</numerusform>
            <numerusform>%1 files were left out: unrecognised or already listed</numerusform>
        </translation>
    </message>
    <message>
        <source>大小: %1KB</source>
        <translation>Size: %1 KB</translation>
    </message>
    <message>
        <source>大小: %1M</source>
        <translation>Size: %1 MB</translation>
    </message>
    <message>
        <source>大小: %1G</source>
        <translation>Size: %1 GB</translation>
    </message>
    <message>
        <source>格式: </source>
        <translation>Format: </translation>
    </message>
    <message>
        <source>文件为空</source>
        <translation>The file is empty</translation>
    </message>
    <message>
        <source>无法读取（文件已损坏或格式不支持）</source>
        <translation>Cannot read it (the file is damaged or its format is not supported)</translation>
    </message>
    <message>
        <source>无法读取：%1</source>
        <translation>Cannot read: %1</translation>
    </message>
    <message>
        <source>不是普通文件，不能作为设计文件</source>
        <translation>Not a regular file; it cannot be a design file</translation>
    </message>
    <message>
        <source>超过设计文件的大小上限（%1 字节）</source>
        <translation>Larger than a design file may be (%1 bytes)</translation>
    </message>
    <message>
        <source>当前文件没有水印</source>
        <translation>This file has no watermark</translation>
    </message>
    <message>
        <source>无法保存水印图片：%1</source>
        <translation>Cannot save the watermark picture: %1</translation>
    </message>
    <message>
        <source>无法保存模板：%1</source>
        <translation>Cannot save the template: %1</translation>
    </message>
    <message>
        <source>无法创建模板文件夹：%1</source>
        <translation>Cannot create the template folder: %1</translation>
    </message>
    <message>
        <source>模板名称不能为空，也不能含有 / 或 \</source>
        <translation>A template name cannot be empty or contain / or \</translation>
    </message>
    <message>
        <source>已有同名模板，请换一个名称</source>
        <translation>A template of that name already exists. Please choose another name.</translation>
    </message>
    <message>
        <source>区域太小</source>
        <translation>The area is too small</translation>
    </message>
    <message>
        <source>未找到单色半透明水印</source>
        <translation>No single-colour translucent watermark found</translation>
    </message>
    <message>
        <source>图片太大：%1 x %2 像素（%3 百万像素），超过可处理的上限（%4 百万像素）</source>
        <translation>Photo too large: %1 x %2 pixels (%3 megapixels), more than the limit of %4 megapixels</translation>
    </message>
    <message>
        <source>该文件有 %1 页（帧）：只能导出第一页，其余各页会丢失</source>
        <translation>This file has %1 pages (frames): only the first is exported, the others are lost</translation>
    </message>
    <message>
        <source>不支持写入该格式</source>
        <translation>Writing this format is not supported</translation>
    </message>
    <message>
        <source>没有可添加的水印</source>
        <translation>No watermark to add</translation>
    </message>
    <message>
        <source>无法写入输出文件</source>
        <translation>Cannot write the output file</translation>
    </message>
    <message>
        <source>无法创建临时文件夹</source>
        <translation>Cannot create a temporary folder</translation>
    </message>
    <message>
        <source>无法复制到目标位置</source>
        <translation>Cannot copy to the destination</translation>
    </message>
    <message>
        <source>去水印处理失败</source>
        <translation>Watermark removal failed</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>未发现该水印，已原样保存</source>
        <translation>Watermark not found; saved unchanged</translation>
    </message>
    <message>
        <source>最多可添加十个水印！</source>
        <translation>You can add up to ten watermarks!</translation>
    </message>
    <message>
        <source>导出失败 (%1)</source>
        <translation>Export failed (%1)</translation>
    </message>
    <message>
        <source>无法写入目标文件夹</source>
        <translation>Cannot write to the output folder</translation>
    </message>
    <message>
        <source>在视频中查找固定位置的水印，并框选在当前视频上</source>
        <translation>Look for a watermark that stays in place in the video and frame it on the current video</translation>
    </message>
    <message>
        <source>还原半透明水印下的原画面，而不是模糊填补；适合画面在水印下不断变化的视频</source>
        <translation>Give back the picture under a translucent watermark instead of blurring it over; suits videos whose picture keeps changing under the mark</translation>
    </message>
    <message>
        <source>未识别到水印，请点击“选择框”手动框选要去除的区域</source>
        <translation>No watermark found. Click “Select box” and frame the area to remove by hand</translation>
    </message>
    <message>
        <source>无法预览半透明水印还原：%1</source>
        <translation>Cannot preview “Restore under translucent mark”: %1</translation>
    </message>
    <message>
        <source>去水印区域太大，无法还原水印下的画面；请缩小区域</source>
        <translation>The area to remove is too large to restore the picture under the watermark; make it smaller</translation>
    </message>
    <message>
        <source>去水印区域不在视频画面内</source>
        <translation>The area to remove is outside the video picture</translation>
    </message>
    <message>
        <source>水印下的画面几乎不变，无法把水印和背景分开；请改用普通去水印（不加 --deblend）</source>
        <translation>The picture under the watermark hardly changes, so the watermark cannot be told from it; remove it the usual way instead (without --deblend)</translation>
    </message>
    <message>
        <source>视频画面的尺寸或格式中途改变，无法还原水印下的画面</source>
        <translation>The video picture changes size or format part way, so the picture under the watermark cannot be restored</translation>
    </message>
    <message>
        <source>没有视频流</source>
        <translation>No video stream</translation>
    </message>
    <message>
        <source>无法解码出视频画面，文件可能已损坏</source>
        <translation>No video picture could be decoded; the file may be damaged</translation>
    </message>
    <message>
        <source>去水印区域在所选时间段内都不显示水印</source>
        <translation>None of the areas to remove shows its watermark within the chosen time range</translation>
    </message>
</context>
</TS>
