<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>murmova::CMurmovaDlg</name>
    <message>
        <source>ボリューム</source>
        <translation>Volume</translation>
    </message>
    <message>
        <source>再生スピード</source>
        <translation>Speed</translation>
    </message>
    <message>
        <source>倍</source>
        <translation>×</translation>
    </message>
    <message>
        <source>再生回数</source>
        <translation>Repeat</translation>
    </message>
    <message>
        <source>回</source>
        <translation>×</translation>
    </message>
    <message>
        <source>インターバル</source>
        <translation>Interval</translation>
    </message>
    <message>
        <source>秒</source>
        <translation>s</translation>
    </message>
    <message>
        <source>録音開始</source>
        <translation>Trigger</translation>
    </message>
    <message>
        <source>db</source>
        <translation>dB</translation>
    </message>
    <message>
        <source>録音設定</source>
        <translation>Rec. settings</translation>
    </message>
    <message>
        <source>終了</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>Murmova(ムルモヴァ)</source>
        <translation>Murmova</translation>
    </message>
    <message>
        <source>録音ミキサーが見つかりません。
pavucontrol をインストールしてください。</source>
        <translation>No recording mixer was found.
Please install pavucontrol.</translation>
    </message>
    <message>
        <source>サウンドデバイスを待っています…</source>
        <translation>Waiting for the sound device…</translation>
    </message>
</context>
<context>
    <name>murmova::Resources</name>
    <message>
        <source>サウンドデバイスの初期化に失敗しました。
アプリケーションを終了します。</source>
        <translation>The sound device could not be initialized.
The application will now exit.</translation>
    </message>
</context>
</TS>
