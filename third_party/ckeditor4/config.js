/* The note dialog's editor: the standard set, nothing that reaches the
   network (no version check, no spell-check or export services). */
CKEDITOR.editorConfig = function (config) {
    config.versionCheck = false;
    config.removePlugins = 'scayt,wsc,exportpdf,easyimage,cloudservices,uploadimage,uploadfile';
    config.removeButtons = 'Underline,Subscript,Superscript';
    config.format_tags = 'p;h1;h2;h3;pre';
    config.removeDialogTabs = 'image:advanced;link:advanced';
    config.language = 'en';
};
