<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>murmova::CMurmovaDlg</name>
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
<context>
    <name>murmova::Skin</name>
    <message>
        <source>録音中</source>
        <comment>RECORDING_CAPTION</comment>
        <translation>Recording</translation>
    </message>
    <message>
        <source>再生中</source>
        <comment>PLAYBACK_CAPTION</comment>
        <translation>Playback</translation>
    </message>
    <message>
        <source>音量</source>
        <comment>VOLUME_LABEL</comment>
        <translation>Volume</translation>
    </message>
    <message>
        <source>速度</source>
        <comment>SPEED_LABEL</comment>
        <translation>Speed</translation>
    </message>
    <message>
        <source>倍</source>
        <comment>SPEED_UNIT</comment>
        <translation>×</translation>
    </message>
    <message>
        <source>回数</source>
        <comment>REPEAT_LABEL</comment>
        <translation>Repeat</translation>
    </message>
    <message>
        <source>回</source>
        <comment>REPEAT_UNIT</comment>
        <translation>×</translation>
    </message>
    <message>
        <source>間隔</source>
        <comment>INTERVAL_LABEL</comment>
        <translation>Interval</translation>
    </message>
    <message>
        <source>秒</source>
        <comment>INTERVAL_UNIT</comment>
        <translation>s</translation>
    </message>
    <message>
        <source>感度</source>
        <comment>THRESHOLD_LABEL</comment>
        <translation>Sensitivity</translation>
    </message>
    <message>
        <source>右クリックで初期値に戻ります</source>
        <comment>HINT</comment>
        <translation>Right-click resets a value to its default</translation>
    </message>
    <message>
        <source>終了</source>
        <comment>EXIT_TEXT</comment>
        <translation>Exit</translation>
    </message>
    <message>
        <source>録音設定</source>
        <comment>SETTINGS_TEXT</comment>
        <translation>Recording settings</translation>
    </message>
</context>
</TS>
